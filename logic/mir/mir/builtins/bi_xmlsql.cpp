// XML SQL requests (xmlexecutesql): the constructors of a request document
// are read, the top-level query runs on the machine's shared session with
// the service's own engine callbacks in force, and every fetched row comes
// back as a <tuple> of the dataset element, shaped by the layout; nested
// constructors run per row; a page ends after numRows rows and the
// <cursor> element says where the next request goes on. Failures leave an
// <error> enumeration behind the request node and no tuples.
//
// Request:  <dataset> <constructor language="KeloSQL" id="..">
//             <query>select ...</query> <layout>..</layout> <metadata/>
//             <parameters>..</parameters> | <parameterlist>..</parameterlist>
//             <cursor position=".." numRows=".." id=".." parameterIndex=".."/>
//           </constructor> </dataset>
// Answer:   <tuple><old><table><column>value</column>..</table></old></tuple>
#include "logic/mir/mir/builtins/bi_xmlsql.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/env/al_dberr.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/mir/mir/builtins/bi_db.h"
#include "logic/mir/mir/builtins/bi_java_int.h"
#include "logic/mir/mir/builtins/bi_sql.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/builtins/bi_xml_int.h"
#include "logic/mir/mir/builtins/bi_xmlsql_int.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace xmlsql {

// One Request serves the whole module. It is allocated on first use and not deleted, so a pointer
// or reference to it stays valid; end_request resets its contents in place.
Request& request() {
  static auto* r = new Request;
  return *r;
}

// Messages are dropped while the request has no context, so r.context must be set before anything
// that may fail. The first message creates the error element without a parent; xml_execute_sql
// later hangs it behind the request node or deletes it. Text over 8191 bytes is cut.
void add_message(const char* format, ...) {
  Request& r = request();
  if (r.context == nullptr) return;
  char text[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (r.error == nullptr) {
    r.error = xmlNewElement("error", nullptr, r.context);
    if (r.error == nullptr) return;
    xmlSetAttribute(r.error, "TYPE", "Enumeration", r.context);
  }
  // An empty text gets the stock wording, which add_sql_error relies on when it has neither a code
  // nor a text to report.
  xmlNewDataElement("elem", text[0] != '\0' ? text : "Undocumented error (can be a result of other errors)", r.error,
                    r.context);
}

// The error element doubles as the failure flag. The row callback returns nothing to its caller,
// so the fetch loops ask here whether it went wrong.
bool has_messages() { return request().error != nullptr; }

// The global kdb_errno takes precedence over the statement's own error number, which stands in
// when the global is 0. The sql number in the message is still the statement's.
void add_sql_error(QPCStatement* statement) {
  int error = 0;
  const char* text = nullptr;
  if (statement != nullptr) sql_get_error(statement, &error, &text);
  const int32_t kdb = kdb_errno != 0 ? kdb_errno : error;
  if (text != nullptr && text[0] != '\0')
    add_message("kdb %d:%s; sql %d; \"%s\"", static_cast<int>(kdb), kdberrorstr(kdb), error, text);
  else if (kdb != 0)
    add_message("kdb %d:%s", static_cast<int>(kdb), kdberrorstr(kdb));
  else
    add_message("%s", "");
}

bool tracing() { return java_tracing(); }

void trace(const char* format, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  jsh_mesg("%s", text);
}

// Brings a query to one spelling: outside quotes, letters become lower case and a run of white
// space becomes one blank; quoted text is copied unchanged. Leading blanks vanish, but trailing
// ones leave a single blank: "  SELECT  A\n FROM T " gives "select a from t ". The searches for "
// from " depend on this form.
std::string normalise_query(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool quoted = false, blank = false;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A doubled quote inside a literal switches the flag off and on again, so the rest of the
    // literal still counts as quoted.
    if (ch == '\'' || ch == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
      blank = true;
      continue;
    }
    // A blank is written when the next visible character arrives, which is how a run shrinks to
    // one and why none is put at the start.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += quoted || ch == '\'' || ch == '"' ? ch : static_cast<char>(std::tolower(c));
  }
  if (blank && !out.empty()) out += ' ';
  return out;
}

std::string data_text(XmlNode* node) { return bixml::node_text(node); }

// Looks at direct children and returns the first element of that name; text nodes and deeper
// levels are passed over.
XmlNode* child_element(XmlNode* parent, const char* name) {
  if (name == nullptr) return nullptr;
  for (XmlNode* c = xmlGetFChild(parent); c != nullptr; c = xmlGetRSib(c)) {
    const char* n = xmlGetType(c) == XML_TYPE_ELEMENT ? xmlGetNameValue(c) : nullptr;
    if (n != nullptr && std::strcmp(n, name) == 0) return c;
  }
  return nullptr;
}

namespace {

// The cast to 16 bits restores the sign: the bytes FF FE give 65534 and then -2.
int32_t be16(const unsigned char* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }
// The bytes are shifted as unsigned values, since shifting a high first byte into the sign bit of
// an int would not be well defined.
int32_t be32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                              static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

}  // namespace

// Turns the raw bytes of one value into text. False means the value is empty (a zero number, a
// blank string, an unset date) and callers then write no element; *text is left as it was. Numbers
// of more than one byte arrive with the high byte first.
bool value_text(int type, const unsigned char* bytes, int size, int precision, std::string* text) {
  char buf[128];
  // Without a positive precision, floating-point values are written with 6 decimals.
  const int digits = precision > 0 ? precision : 6;
  switch (type) {
    case 1:
    case 11:
      if (bytes[0] == 0) return false;
      std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(bytes[0]));
      break;
    case 2: {
      const int32_t v = be16(bytes);
      if (v == 0) return false;
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
      break;
    }
    case 4:
    case 5: {
      const double v = type == 4 ? float_out(bytes) : double_out(bytes);
      if (v == 0) return false;
      std::snprintf(buf, sizeof buf, "%.*f", digits, v);
      break;
    }
    case 6:
    case 14: {
      // Trailing blanks and zero bytes are padding and are cut; leading and inner ones stay. A
      // value of nothing but padding counts as empty.
      int n = size;
      while (n > 0 && (bytes[n - 1] == ' ' || bytes[n - 1] == '\0')) --n;
      if (n == 0) return false;
      text->assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
      return true;
    }
    case 7: {
      // Day number 0 means no date, and a number that num_to_date cannot convert is treated the
      // same way.
      const int32_t day = be32(bytes);
      int y = 0, m = 0, d = 0;
      if (day == 0 || num_to_date(day, &y, &m, &d) != 0) return false;
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      break;
    }
    case 8: {
      const int32_t seconds = be32(bytes);
      if (seconds == 0) return false;
      // The value is taken as seconds since the start of 1970 and written in UTC without a zone
      // suffix: 86400 gives 1970-01-02T00:00:00.
      const time_t t = seconds;
      struct tm tm {};
      if (gmtime_r(&t, &tm) == nullptr) return false;
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                    tm.tm_hour, tm.tm_min, tm.tm_sec);
      break;
    }
    default: {
      // Any type without a case of its own is read as a four-byte integer, so the caller must
      // supply at least four bytes. xs_new_tuple turns away 13 and everything from 15 up
      // beforehand.
      const int32_t v = be32(bytes);
      if (v == 0) return false;
      std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
      break;
    }
  }
  *text = buf;
  return true;
}

namespace {

// ---- Row output ----------------------------------------------------------------------

XmlNode* new_tuple(const char* name, int association, XmlNode** element) {
  // Builds tuple, old and the named element under the dataset. If a later step fails, the partial
  // tuple stays there; the message added here makes xml_execute_sql delete the request's tuples at
  // the end.
  Request& r = request();
  XmlNode* tuple = xmlNewElement("tuple", r.dataset, r.context);
  if (tuple == nullptr) {
    add_message("NewTuple(%s) failed", name);
    return nullptr;
  }
  // This id is the target of the "#number" href that make_skeleton puts on the association's link
  // element.
  if (association > 0) xmlSetAttribute(tuple, "id", std::to_string(association).c_str(), r.context);
  XmlNode* old = xmlNewElement("old", tuple, r.context);
  *element = old != nullptr ? xmlNewElement(name, old, r.context) : nullptr;
  if (*element == nullptr) add_message("xmlNewElement(%s) failed", name);
  return *element;
}

// Creates the empty elements of one row from the top of the layout down, so that values can be
// attached in whatever order the engine reports them. It runs anew for each row that delivers a
// value, and the layout nodes then point at that row's elements.
bool make_skeleton(XSLayout* node, XmlNode* parent) {
  Request& r = request();
  for (auto& child : node->children) {
    XSLayout* n = child.get();
    const char* name = n->name.c_str();
    // Cleared first, so that a failure below cannot leave the node pointing at an element of an
    // earlier row.
    n->element = nullptr;
    if (n->flags & LAYOUT_CONSTRUCTOR) {
      // A constructor node gets no element of its own. It passes on the enclosing one, and
      // run_nested_node makes that the output of the nested cursor.
      n->element = parent;
    } else if (n->flags & LAYOUT_ASSOCIATION) {
      // The counter belongs to the request, not to the row, so numbers stay distinct across rows
      // and nested cursors. Number 3 gives a link with href "#3" in the parent and a separate
      // tuple with id "3" under the dataset.
      const int number = ++r.associations;
      XmlNode* link = parent != nullptr ? xmlNewElement(name, parent, r.context) : nullptr;
      if (link != nullptr) xmlSetAttribute(link, "href", ("#" + std::to_string(number)).c_str(), r.context);
      if (new_tuple(name, number, &n->element) == nullptr) return false;
    } else if ((n->flags & LAYOUT_TOP_TABLE) || parent == nullptr) {
      if (new_tuple(name, 0, &n->element) == nullptr) return false;
    } else {
      n->element = xmlNewElement(name, parent, r.context);
      if (n->element == nullptr) {
        add_message("xmlNewElement(%s) failed", name);
        return false;
      }
    }
    if (!make_skeleton(n, n->element)) return false;
  }
  return true;
}

// xsNewTuple: one value of a fetched row.
void xs_new_tuple(void* handle, void* data, int type, int count, int* ints) {
  // The engine calls this during sql_fetch, and fetch has set r.current to the cursor being read.
  // Without a current cursor the value has no row to go to and is ignored.
  Request& r = request();
  XSCursor* k = r.current;
  auto* s = static_cast<XSSymbol*>(handle);
  if (k == nullptr || s == nullptr) return;
  if (type == 0) {
    // a whole table's row; selected for update (mode 1 or 2) it would hold
    // a lock that no request may take
    if (count != 0) add_message("FOR UPDATE on %s not allowed", s->name.c_str());
    return;
  }
  // Rows before the requested position are still fetched but leave no output.
  if (k->skipping || data == nullptr) return;
  if (s->kind == SYM_COMPANY || s->kind == SYM_TABLE) return;
  // The skeleton waits for the row's first column value. The flag is set before building, so a
  // failed skeleton is not tried again for the same row.
  if (!k->row_started) {
    k->row_started = true;
    if (!make_skeleton(k->layout.get(), k->output)) return;
  }
  if (type == 13 || type >= 15) {
    add_message("Illegal type %d in xmlExecuteSql for name '%s'", type, s->name.c_str());
    return;
  }
  XmlNode* parent = s->node != nullptr ? s->node->element : nullptr;
  if (parent == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // ints[0] is the number of array elements and count the size in bytes of them all: 12 bytes with
  // 3 elements give a size of 4. ints[1] is the precision. Without ints the value is a single one
  // with default precision.
  const int n = ints != nullptr && ints[0] > 1 ? ints[0] : 1;
  const int size = n > 1 ? count / n : count;
  const int precision = ints != nullptr ? ints[1] : 0;
  // The offset skips the leading part of the symbol's name: "item.code" with offset 5 gives
  // "code". An offset beyond the end falls back to the whole name.
  const char* name = s->name.c_str() + (s->offset < static_cast<int>(s->name.size()) ? s->offset : 0);
  std::string text;
  // A host variable's layout node is itself the element to fill, so the text goes straight into it
  // and no child element is made.
  if (s->kind == SYM_HOST) {
    if (value_text(type, bytes, size, precision, &text) && xmlNewData(text.c_str(), parent, r.context) == nullptr)
      add_message("xmlNewData(%s) failed", name);
    return;
  }
  if (n == 1) {
    if (value_text(type, bytes, size, precision, &text) &&
        xmlNewDataElement(name, text.c_str(), parent, r.context) == nullptr)
      add_message("xmlNewData(%s) failed", name);
    return;
  }
  // The array element is created at the first non-empty member, so an array of empty values leaves
  // no trace. Members keep their index: the values 0, 5, 0, 7 give e1 with 5 and e3 with 7.
  XmlNode* array = nullptr;
  for (int i = 0; i < n; ++i) {
    if (!value_text(type, bytes + static_cast<ptrdiff_t>(i) * size, size, precision, &text)) continue;
    if (array == nullptr) array = xmlNewElement(name, parent, r.context);
    if (array == nullptr ||
        xmlNewDataElement(("e" + std::to_string(i)).c_str(), text.c_str(), array, r.context) == nullptr) {
      add_message("xmlNewData(%s) failed", name);
      return;
    }
  }
}

// ---- Engine callbacks -----------------------------------------------------------------

void xs_error(int line, const char* text) { add_message("Error on line %d: \"%s\"", line, text != nullptr ? text : ""); }

// The handle handed out here for a name comes back as the first argument of xs_new_tuple and is
// read there as an XSSymbol.
void* xs_create(const char* name, unsigned char* kind, void** slot, int, int) { return resolve_name(name, kind, slot); }

// Refuses every read of a program variable. The message alone is enough to fail the request,
// whatever the engine makes of the -1.
int xs_get(void* handle, void*, int*, int*) {
  auto* s = static_cast<XSSymbol*>(handle);
  add_message("Get value of variable '%s' not allowed; use host variables", s != nullptr ? s->name.c_str() : "");
  return -1;
}

void xs_extract(void*) {}

// ---- Constructors ----------------------------------------------------------------------

XSConstructor* read_constructor(XmlNode* e) {
  // Checks one constructor element and appends it to the request's list. Each null return has
  // added a message. The list owns the result, which stays valid until end_request; layout and
  // parameters point into the request document and are not copied.
  Request& r = request();
  if (xmlGetFChild(e) == nullptr) {
    add_message("constructor-tag is empty");
    return nullptr;
  }
  const char* language = xmlGetAttributeValue(e, "language");
  if (language == nullptr || std::strcmp(language, "KeloSQL") != 0) {
    add_message("Language KeloSQL not specified");
    return nullptr;
  }
  const char* id = xmlGetAttributeValue(e, "id");
  if (id != nullptr && std::strlen(id) > static_cast<size_t>(kMaxId)) {
    add_message("Constructor id longer than %d bytes refused", kMaxId);
    return nullptr;
  }
  XmlNode* query = child_element(e, "query");
  if (query == nullptr) {
    add_message("query-tag not specified");
    return nullptr;
  }
  const std::string text = data_text(query);
  if (text.empty()) {
    add_message("Data of query-tag not available");
    return nullptr;
  }
  if (static_cast<int>(text.size()) > kMaxQuery) {
    add_message("Query of %d bytes refused: at most %d bytes are taken", static_cast<int>(text.size()), kMaxQuery);
    return nullptr;
  }
  auto c = std::make_unique<XSConstructor>();
  c->query = normalise_query(text);
  c->id = id != nullptr ? id : "";
  XmlNode* layout = child_element(e, "layout");
  // Without a usable layout, one is made up from the first table of the from-clause.
  if (layout != nullptr && xmlGetFChild(layout) != nullptr) {
    c->layout = xmlGetFChild(layout);
  } else {
    // The search can rely on lower case and single blanks because the query is already normalised.
    // For "select * from items, lines" the name starts 6 characters after the match and stops at
    // the comma, giving "items".
    const size_t from = c->query.find(" from ");
    if (from == std::string::npos) {
      add_message("Can't locate ' from ' in query '%s'", c->query.c_str());
      return nullptr;
    }
    size_t start = from + 6, end = start;
    while (end < c->query.size() && c->query[end] != ' ' && c->query[end] != ',') ++end;
    const std::string table = c->query.substr(start, end - start);
    // This element has no parent and lives in the cache's context, so it does not go away with the
    // request document. The generated flag tells end_request to delete it.
    c->layout = xmlNewElement(table.c_str(), nullptr, cache_context());
    if (c->layout == nullptr) {
      add_message("Can't allocate string space");
      return nullptr;
    }
    c->generated = true;
  }
  c->metadata = child_element(e, "metadata") != nullptr;
  c->parameters = child_element(e, "parameters");
  // A parameters element takes precedence; a parameterlist beside it is ignored.
  if (c->parameters == nullptr) c->parameterlist = child_element(e, "parameterlist");
  // The raw link survives growth of the vector, which moves the owning pointers but not the
  // constructors they point to.
  if (!r.constructors.empty()) r.constructors.back()->next = c.get();
  r.constructors.push_back(std::move(c));
  return r.constructors.back().get();
}

// The nested constructors below the request's, in document order.
bool read_nested(XmlNode* top) {
  // Walks the tree with its own stack. Children are pushed from last to first, so the first is
  // popped first and the order is that of the document: for A and B, B is pushed, then A, and A is
  // read first.
  std::vector<XmlNode*> todo;
  for (XmlNode* c = xmlGetLChild(top); c != nullptr; c = xmlGetLSib(c)) todo.push_back(c);
  while (!todo.empty()) {
    XmlNode* n = todo.back();
    todo.pop_back();
    if (xmlGetType(n) != XML_TYPE_ELEMENT) continue;
    const char* name = xmlGetNameValue(n);
    if (name != nullptr && std::strcmp(name, "constructor") == 0 && read_constructor(n) == nullptr) return false;
    // The walk goes on below a constructor too, so constructors at any depth end up in the one
    // flat list that constructor_of searches.
    for (XmlNode* c = xmlGetLChild(n); c != nullptr; c = xmlGetLSib(c)) todo.push_back(c);
  }
  return true;
}

// With duplicate ids the earliest constructor in the list wins. The request's own constructor is
// in the list as well.
XSConstructor* constructor_of(const std::string& id) {
  for (auto& c : request().constructors)
    if (c->id == id) return c.get();
  add_message("Can't find constructor with href '%s'", id.c_str());
  return nullptr;
}

// ---- Fetching ----------------------------------------------------------------------------

enum class Fetch { Row, End, Failed };

// Reads one row; its values arrive through xs_new_tuple while sql_fetch runs. The previous current
// cursor is put back afterwards.
Fetch fetch(XSCursor* k, bool skipping) {
  Request& r = request();
  XSCursor* was = r.current;
  r.current = k;
  k->skipping = skipping;
  k->row_started = false;
  // Cleared so that a code left by an earlier call is not taken for the outcome of this fetch.
  kdb_errno = 0;
  const int rc = sql_fetch(k->query->statement);
  k->skipping = false;
  r.current = was;
  if (rc == 0) {
    // Skipped rows count too, so k->rows can serve as the position for the next request.
    ++k->rows;
    return Fetch::Row;
  }
  // These two codes are the normal end of the set and add no message; anything else is reported as
  // an error.
  if (kdb_errno == 110 || kdb_errno == 111) return Fetch::End;
  add_sql_error(k->query->statement);
  return Fetch::Failed;
}

bool run_nested(XSCursor* k);

// The nested cursors of one layout node and its children, for the current row.
bool run_nested_node(XSCursor* k, XSLayout* node) {
  // Runs after a row of k has been fetched, when the skeleton elements exist. It returns false at
  // the first failure, which ends the whole request.
  for (auto& child : node->children) {
    XSLayout* n = child.get();
    if (n->flags & LAYOUT_CONSTRUCTOR) {
      XSConstructor* c = constructor_of(n->href);
      if (c == nullptr) return false;
      // The nested cursor's depth may be at most one less than the limit: with a limit of 5, a
      // cursor at depth 3 may open one at depth 4, but that one may open none.
      if (k->depth + 1 > kNestingLimit - 1) {
        add_message("Exceed nesting limit of %d", kNestingLimit);
        return false;
      }
      // The nested cursor is opened for the first row and executed again for later ones. When
      // metadata was asked for, bind_nested has already opened it.
      if (n->nested == nullptr) {
        bool hit = false;
        n->nested = open_cursor(c, 0, 0, c->parameters, k, n, &hit);
        if (n->nested == nullptr) return false;
      } else if (exec_cursor(n->nested, c->parameters) != 0) {
        return false;
      }
      XSCursor* nested = n->nested;
      // Set again for each outer row, because the skeleton has just created new elements for it.
      nested->output = n->element;
      for (int32_t i = 0; i < 99999999; ++i) {
        const Fetch f = fetch(nested, false);
        if (f == Fetch::End) break;
        // A fetch can return a row while the row callback has added a message, so both are
        // checked.
        if (f == Fetch::Failed || has_messages()) return false;
        if (nested->nested && !run_nested(nested)) return false;
      }
    }
    if (!run_nested_node(k, n)) return false;
  }
  return true;
}

bool run_nested(XSCursor* k) { return run_nested_node(k, k->layout.get()); }

// ---- Metadata ----------------------------------------------------------------------------

bool bind_nested(XSCursor* k, XSLayout* node) {
  // Opens the nested cursors before any row is read, so that their layouts and symbols can be
  // described. They stay in the layout nodes for run_nested_node to execute.
  for (auto& child : node->children) {
    XSLayout* n = child.get();
    if ((n->flags & LAYOUT_CONSTRUCTOR) && n->nested == nullptr) {
      XSConstructor* c = constructor_of(n->href);
      if (c == nullptr) return false;
      if (k->depth + 1 > kNestingLimit - 1) {
        add_message("Exceed nesting limit of %d", kNestingLimit);
        return false;
      }
      bool hit = false;
      n->nested = open_cursor(c, 0, 0, c->parameters, k, n, &hit);
      if (n->nested == nullptr || !bind_nested(n->nested, n->nested->layout.get())) return false;
    }
    if (!bind_nested(k, n)) return false;
  }
  return true;
}

// Links a layout node to its metadata group, so that columns can be placed once all groups exist.
struct GroupOf {
  XSLayout* node;
  XmlNode* group;
};

// Writes one group per layout element, nested like the layout. The groups of a nested constructor
// go directly into the enclosing group; those not at the outermost level are marked as occurring
// zero or more times.
bool write_groups(XSCursor* k, XSLayout* node, XmlNode* parent, bool top, std::vector<GroupOf>* groups) {
  Request& r = request();
  for (auto& child : node->children) {
    XSLayout* n = child.get();
    if (n->flags & LAYOUT_CONSTRUCTOR) {
      if (n->nested != nullptr && !write_groups(n->nested, n->nested->layout.get(), parent, false, groups)) return false;
      continue;
    }
    // An alias gets no group; describe_columns puts it as an element into its parent's group.
    if (n->flags & LAYOUT_ALIAS) {
      if (tracing()) trace("XML-SQL: skipped layout info for an alias.\n");
      continue;
    }
    XmlNode* g = xmlNewElement("group", parent, r.context);
    if (g == nullptr) return false;
    xmlSetAttribute(g, "name", n->name.c_str(), r.context);
    if (!top) xmlSetAttribute(g, "occurs", "ZeroOrMore", r.context);
    if (n->flags & LAYOUT_ASSOCIATION) xmlSetAttribute(g, "relation", "association", r.context);
    groups->push_back({n, g});
    if (!write_groups(k, n, g, false, groups)) return false;
  }
  (void)k;
  return true;
}

// The dictionary column a host variable of the select list stands for
// ("field:alias"; a field without a table is of the first table of the
// from-clause), or null.
dd_column* column_of_alias(const std::string& query, const std::string& alias) {
  // For "select price:p from items" and the alias p, the text before the colon gives "price";
  // lacking a table, it becomes "items.price" and is looked up in the dictionary. The query must
  // be in normalised form.
  const size_t from = query.find(" from ");
  if (from == std::string::npos) return nullptr;
  const std::string select = query.substr(0, from);
  for (size_t at = select.find(':'); at != std::string::npos; at = select.find(':', at + 1)) {
    size_t end = at + 1;
    while (end < select.size() && select[end] != ',' && select[end] != ' ') ++end;
    // The whole word after the colon must match, so alias p is not found in ":price".
    if (select.compare(at + 1, end - at - 1, alias) != 0) continue;
    size_t start = at;
    while (start > 0 && select[start - 1] != ',' && select[start - 1] != ' ') --start;
    std::string field = select.substr(start, at - start);
    if (tracing()) trace("XML-SQL: Got an alias (%s) for a field symbol, trying to resolve it\n", alias.c_str());
    if (field.find('.') == std::string::npos) {
      size_t t = from + 6, e = t;
      while (e < query.size() && query[e] != ' ' && query[e] != ',') ++e;
      field = query.substr(t, e - t) + "." + field;
    }
    dd_column* c = ddcolumn(field.c_str());
    if (c != nullptr && tracing())
      trace("XML-SQL: resolved field alias %s (it refers to field %s)\n", alias.c_str(), field.c_str());
    return c;
  }
  return nullptr;
}

// A length is written for type 1 of the converted numbering alone, and dims for columns with more
// than one element.
void describe(XmlNode* g, const char* name, int type, int length, int depth) {
  Request& r = request();
  XmlNode* e = xmlNewElement("element", g, r.context);
  if (e == nullptr) return;
  const int dt = xsKdbToDt(type);
  xmlSetAttribute(e, "name", name, r.context);
  xmlSetAttribute(e, "type", xs_dt_name(dt), r.context);
  if (dt == 1) xmlSetAttribute(e, "length", std::to_string(length).c_str(), r.context);
  if (depth > 1) xmlSetAttribute(e, "dims", std::to_string(depth).c_str(), r.context);
}

void describe_columns(XSCursor* k, const std::vector<GroupOf>& groups) {
  for (const auto& s : k->query->symbols) {
    if ((s->kind != SYM_COLUMN && s->kind != SYM_HOST) || s->node == nullptr) continue;
    // a host variable goes into the group of its alias's element
    const XSLayout* holder = s->kind == SYM_HOST ? s->node->parent : s->node;
    XmlNode* g = nullptr;
    for (const GroupOf& e : groups)
      if (e.node == holder) g = e.group;
    // Symbols whose node has no group are left out of the metadata, as are host variables that
    // lead to no dictionary column.
    if (g == nullptr) continue;
    if (s->kind == SYM_COLUMN) {
      describe(g, s->name.c_str() + s->offset, s->type, s->length, s->depth);
    } else if (dd_column* c = column_of_alias(k->query->text, s->name)) {
      describe(g, s->name.c_str(), c->type, c->domain != nullptr ? c->domain->length : 0, c->depth);
    }
  }
}

// Follows both the layout's children and the layouts of nested cursors, using the one group list
// that write_groups filled for them all.
void describe_nested(XSLayout* node, const std::vector<GroupOf>& groups) {
  for (auto& child : node->children) {
    if (child->nested != nullptr) {
      describe_columns(child->nested, groups);
      describe_nested(child->nested->layout.get(), groups);
    }
    describe_nested(child.get(), groups);
  }
}

// The order matters: nested cursors are bound first, then the groups are written, and then the
// columns are put into them.
bool write_metadata(XSCursor* k) {
  Request& r = request();
  XmlNode* meta = xmlNewElement("metadata", r.dataset, r.context);
  if (meta == nullptr || (k->nested && !bind_nested(k, k->layout.get()))) {
    if (!has_messages() || meta != nullptr) add_message("Error in xsBindNestedCursors");
    return false;
  }
  std::vector<GroupOf> groups;
  if (!write_groups(k, k->layout.get(), meta, true, &groups)) {
    add_message("Error in xsAddMetaDataForCursor");
    return false;
  }
  describe_columns(k, groups);
  describe_nested(k->layout.get(), groups);
  return true;
}

// ---- The top-level cursor ------------------------------------------------------------------

int32_t int_attribute(XmlNode* e, const char* name, int32_t fallback) {
  // A missing attribute gives the fallback, but text that does not start with a number gives 0;
  // "12abc" gives 12.
  const char* v = e != nullptr ? xmlGetAttributeValue(e, name) : nullptr;
  return v != nullptr ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : fallback;
}

// Counts from 0 and counts elements alone, so text between them does not shift the index. A
// negative or too large index gives null.
XmlNode* nth_element(XmlNode* parent, int32_t index) {
  if (index < 0) return nullptr;
  for (XmlNode* c = xmlGetFChild(parent); c != nullptr; c = xmlGetRSib(c))
    if (xmlGetType(c) == XML_TYPE_ELEMENT && index-- == 0) return c;
  return nullptr;
}

// Delivers one page of rows, then either parks the cursor for the next request or releases it.
// Absent or unusable paging values fall back to position 0 and the default number of rows.
int run_top(XSConstructor* c, XmlNode* cursor_element) {
  Request& r = request();
  int32_t position = int_attribute(cursor_element, "position", 0);
  if (position < 0) position = 0;
  int32_t rows = int_attribute(cursor_element, "numRows", kDefaultRows);
  if (rows < 1) rows = kDefaultRows;
  const int32_t id = int_attribute(cursor_element, "id", 0);
  int32_t index = int_attribute(cursor_element, "parameterIndex", 0);
  XmlNode* parameters = c->parameters;
  if (c->parameterlist != nullptr) {
    // With a parameter list, parameterIndex says which set the page starts with; an index beyond
    // the list is an error.
    parameters = nth_element(c->parameterlist, index);
    if (parameters == nullptr) {
      add_message("ParameterIndex out of parameterList");
      return -1;
    }
  }
  bool hit = false;
  XSCursor* k = open_cursor(c, id, position, parameters, nullptr, nullptr, &hit);
  if (k == nullptr) return -1;
  r.top = k;
  if (tracing()) {
    trace("XML-SQL: Query to execute is: %s\n", c->query.c_str());
    trace("XML-SQL: Query executed in company: %d\n", r.company);
  }
  bool ended = false, failed = c->metadata && !write_metadata(k);
  // The cursor may already have rows behind it, so only the difference is skipped: position 50
  // costs 50 fetches on a cursor at row 0 and none on one at row 50.
  for (int32_t skip = position - k->rows; !failed && skip > 0; --skip) {
    const Fetch f = fetch(k, true);
    if (f == Fetch::End) add_message("End Of Set encountered before cursor start location found");
    if (f != Fetch::Row) failed = true;
  }
  int32_t delivered = 0;
  while (!failed && delivered < rows) {
    const Fetch f = fetch(k, false);
    if (f == Fetch::End) {
      // At the end of a set the query runs again with the next parameters, and the page goes on
      // filling. With numRows 10 and 4 rows from the first set, up to 6 more come from the sets
      // after it.
      XmlNode* next = c->parameterlist != nullptr ? nth_element(c->parameterlist, index + 1) : nullptr;
      if (next == nullptr) {
        ended = true;
        break;
      }
      ++index;
      parameters = next;
      if (exec_cursor(k, parameters) != 0) failed = true;
      continue;
    }
    if (f == Fetch::Failed) {
      failed = true;
      break;
    }
    ++delivered;
    if (k->nested && !run_nested(k)) failed = true;
    if (has_messages()) failed = true;
  }
  if (tracing()) trace("XML-SQL: Retrieved %d number of rows\n", static_cast<int>(delivered));
  r.top = nullptr;
  // The end is noticed by a fetch that finds nothing. If exactly 10 rows exist and numRows is 10,
  // this page still keeps its cursor, and a following request that continues it delivers no tuples
  // and ends here. Removing the attributes tells the caller that there is nothing to continue.
  if (ended || failed) {
    if (cursor_element != nullptr) {
      xmlDeleteAttribute(cursor_element, "id", r.context);
      xmlDeleteAttribute(cursor_element, "position", r.context);
      if (c->parameterlist != nullptr) xmlDeleteAttribute(cursor_element, "parameterIndex", r.context);
    }
    release_cursor(k);
    return failed ? -1 : 0;
  }
  if (cursor_element != nullptr) {
    // On a hit the element keeps the id it came with; otherwise the slot number becomes the id
    // that finds the parked cursor again.
    if (!hit) xmlSetAttribute(cursor_element, "id", std::to_string(k->slot).c_str(), r.context);
    xmlSetAttribute(cursor_element, "position", std::to_string(k->rows).c_str(), r.context);
    if (c->parameterlist != nullptr)
      xmlSetAttribute(cursor_element, "parameterIndex", std::to_string(index).c_str(), r.context);
  }
  // The nested cursors are released first, so the parked cursor is kept without them.
  release_nested(k->layout.get());
  park_cursor(k);
  return 0;
}

int run_request(XmlNode* node) {
  Request& r = request();
  // Set before the other checks, because xml_execute_sql needs the dataset to clear away tuples
  // after a failure.
  r.dataset = xmlGetParent(node);
  if (r.dataset == nullptr) {
    add_message("Can't locate dataset-tag");
    return -1;
  }
  // The node passed in need not be the constructor itself: the search starts there and goes on
  // through its right-hand siblings.
  XmlNode* top = node;
  while (top != nullptr) {
    const char* name = xmlGetType(top) == XML_TYPE_ELEMENT ? xmlGetNameValue(top) : nullptr;
    if (name != nullptr && std::strcmp(name, "constructor") == 0) break;
    top = xmlGetRSib(top);
  }
  if (top == nullptr) {
    add_message("Can't locate constructor-tag");
    return -1;
  }
  XSConstructor* c = read_constructor(top);
  if (c == nullptr) return -1;
  // A generated layout is a single table element with no reference to other constructors, so
  // nested ones need not be read.
  if (!c->generated && !read_nested(top)) return -1;
  return run_top(c, child_element(top, "cursor"));
}

// Generated layouts are deleted while their constructors still hold the pointers. The reset also
// drops r.error without deleting it, so callers must have moved or deleted that element before.
void end_request() {
  Request& r = request();
  for (auto& c : r.constructors)
    if (c->generated && c->layout != nullptr) xmlDeleteList(c->layout, c->layout, cache_context());
  r.constructors.clear();
  r = Request{};
}

// Returns 0 or -1. A message counts as failure even when the run itself returned 0, so the caller
// gets either tuples or errors, not both.
int xml_execute_sql(XmlNode* node, int32_t company) {
  if (!cache_exists() && create_default_cache() != 0) return -1;
  Request& r = request();
  // Starts from an empty request; the fields set below must come after it.
  end_request();
  r.now = now();
  r.context = xml_process_context(cpu.proc);
  r.company = company;
  r.node = node;
  if (r.context == nullptr) return -1;
  const SqlCallbacks previous =
      install_sql_callbacks(SqlCallbacks{xs_error, xs_extract, xs_create, xs_get, xs_new_tuple});
  int rc = check_or_set_transaction_id() == 0 ? run_request(node) : -1;
  // The previous callbacks go back on success and failure alike, since the session is shared with
  // other users.
  install_sql_callbacks(previous);
  if (rc != 0 || has_messages()) {
    rc = -1;
    if (r.dataset != nullptr) {
      XmlNode *first = nullptr, *last = nullptr;
      // Finds the first and last tuple of the dataset, so that they can be removed as one run of
      // siblings.
      for (XmlNode* c = xmlGetFChild(r.dataset); c != nullptr; c = xmlGetRSib(c)) {
        const char* name = xmlGetType(c) == XML_TYPE_ELEMENT ? xmlGetNameValue(c) : nullptr;
        if (name != nullptr && std::strcmp(name, "tuple") == 0) {
          if (first == nullptr) first = c;
          last = c;
        }
      }
      if (first != nullptr) xmlDeleteList(first, last, r.context);
    }
    if (r.error != nullptr) {
      if (xmlGetParent(node) != nullptr)
        xmlMoveListAndAdd(r.error, r.error, node);
      else
        xmlDeleteList(r.error, r.error, r.context);  // no document to hold it
    }
  }
  end_request();
  return rc;
}

// ---- The built-ins -------------------------------------------------------------------------

int bi_xmlexecutesql(int) {
  const int32_t handle = get_lval(vm_arg(0));
  XmlNode* node = handle != 0 ? bixml::node_arg(0) : nullptr;
  if (node == nullptr) return bixml::long_result(-1);
  return bixml::long_result(xml_execute_sql(node, get_lval(vm_arg(1))));
}

// Returns -1 when a cache already exists, which includes the default one made by an earlier
// xmlexecutesql, and -2 when creation fails. It therefore has to come before the first request.
int bi_xmlinitsql(int) {
  if (cache_exists()) return bixml::long_result(-1);
  const int rc = create_cache(get_lval(vm_arg(0)), get_lval(vm_arg(1)), get_lval(vm_arg(2)), get_lval(vm_arg(3)), true);
  return bixml::long_result(rc == 0 ? 0 : -2);
}

int bi_xmlrefreshsqlcache(int) {
  if (!cache_exists()) return bixml::long_result(0);
  Request& r = request();
  end_request();
  // The request is borrowed to collect messages in the cache's own context. They are deleted
  // again, and the caller learns no more than that the refresh failed.
  r.context = cache_context();
  r.now = now();
  refresh_cache();
  const bool failed = r.error != nullptr;
  if (failed) xmlDeleteList(r.error, r.error, r.context);
  end_request();
  return bixml::long_result(failed ? -1 : 0);
}

int bi_xmlstatisticssqlcache(int) {
  // Accepts a one-dimensional array of longs. A shorter array gets the first counters, and
  // elements after the fourth are left alone. Without a cache the counters are all 0.
  Symbol* array = vm_arg(0);
  if ((array->flags & ARRAY) == 0 || (sym_kind(array) & ~POINTER) != LONG || array->ndims != 1)
    return bixml::long_result(-1);
  int32_t counters[4] = {};
  if (cache_exists()) statistics(counters);
  const int32_t size = sym_dims(array)[0].size;
  auto* base = reinterpret_cast<int32_t*>(array->v.p);
  if (base == nullptr) return bixml::long_result(-1);
  for (int i = 0; i < 4 && i < size; ++i) base[i] = counters[i];
  return bixml::long_result(0);
}

const ExecBuiltin xmlsql_rows[] = {
    {"xmlexecutesql", bi_xmlexecutesql},
    {"xmlinitsql", bi_xmlinitsql},
    {"xmlrefreshsqlcache", bi_xmlrefreshsqlcache},
    {"xmlstatisticssqlcache", bi_xmlstatisticssqlcache},
};

}  // namespace

}  // namespace xmlsql

const ExecBuiltinTable xmlsql_builtins = xmlsql::xmlsql_rows;
