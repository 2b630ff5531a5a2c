// How a query of an XML SQL request meets the request: the names the SQL
// engine asks about (dictionary columns, tables and their aliases, host
// variables typed by the request's parameters), the binding of parameter
// elements to the statement, and the layout tree deciding which element
// of a row receives each value.
#include <cctype>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/builtins/bi_xmlsql.h"
#include "logic/mir/mir/builtins/bi_xmlsql_int.h"

// Data type codes of the "dt" attribute (xmlGetDt).
namespace {
// The values double as indexes into the name table of xs_dt_name, so a code added or moved here
// has to move there too. A dt of 0 makes bind_parameters give up on the parameter.
enum : int {
  DT_NULL = 0, DT_STRING = 1, DT_I1 = 2, DT_UI1 = 3, DT_I2 = 4, DT_UI2 = 5, DT_I4 = 6, DT_UI4 = 7, DT_I8 = 8,
  DT_UI8 = 9, DT_R4 = 10, DT_R8 = 11, DT_BOOLEAN = 12, DT_DATETIME = 13, DT_DATETIME_TZ = 14, DT_DATE = 15,
  DT_TIME = 16, DT_TIME_TZ = 17, DT_FIXED = 18, DT_BASE64 = 19, DT_XML_NODE = 20,
};
}  // namespace

// Not the inverse of xsDtToKdb, which folds several codes into one database type. The default
// splits what is left: zero, negative types, DD_TYPE_C and 15 or above have no data type, and the
// remaining ones count as a four-byte integer.
int xsKdbToDt(int32_t type) {
  switch (type) {
    case DD_TYPE_B: case DD_TYPE_E: return DT_UI1;
    case DD_TYPE_I: return DT_I2;
    case DD_TYPE_F: return DT_R4;
    case DD_TYPE_D: return DT_R8;
    case DD_TYPE_S: case DD_TYPE_M: return DT_STRING;
    case DD_TYPE_T: return DT_DATE;
    case DD_TYPE_K: return DT_DATETIME;
    default: return type <= 0 || type == DD_TYPE_C || type >= 15 ? DT_NULL : DT_I4;
  }
}

// Gives 0 for DT_NULL and for codes outside the enum; host_type turns that into a string.
// bind_parameters looks only for 4 and 5 in the result, so DT_FIXED (5) is bound as a double while
// DT_DATE (7) goes the way of the longs.
int xsDtToKdb(int dt) {
  switch (dt) {
    case DT_STRING: case DT_BASE64: case DT_XML_NODE: return 6;
    case DT_I1: case DT_UI1: return 1;
    case DT_I2: case DT_UI2: return 2;
    case DT_I4: case DT_I8: case DT_UI8: return 3;  // i4 and i8 as longs; ui8 as its bits
    case DT_UI4: return 9;
    case DT_BOOLEAN: return 3;
    case DT_R4: return 4;
    case DT_R8: case DT_FIXED: return 5;
    case DT_DATETIME: case DT_DATETIME_TZ: case DT_TIME: case DT_TIME_TZ: return 8;
    case DT_DATE: return 7;
    default: return 0;
  }
}

// The bounds test relies on one table entry for each code up to DT_XML_NODE. A code outside,
// negative ones included, gives an empty text and not null, so the result can be printed directly.
const char* xs_dt_name(int dt) {
  static const char* const kNames[] = {"null",     "string",      "i1",   "ui1",  "i2",      "ui2",   "i4",
                                       "ui4",      "i8",          "ui8",  "r4",   "r8",      "boolean", "datetime",
                                       "datetime.tz", "date",     "time", "time.tz", "fixed", "binbase64", "xml.node"};
  return dt >= 0 && dt <= DT_XML_NODE ? kNames[dt] : "";
}

namespace xmlsql {

namespace {

// std::tolower is undefined for negative values, so bytes of 0x80 and above must pass through
// unsigned char where char is signed.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The current cursor's query owns the symbol. Each one is allocated on its own, so the pointer
// handed out as a handle stays valid when the vector grows. Nothing is merged: a name asked twice
// gets two symbols, and a later lookup finds the first. Null when no cursor or query is current.
XSSymbol* new_symbol(const std::string& name, int kind, int type, int offset) {
  Request& r = request();
  XSQuery* q = r.current != nullptr ? r.current->query : nullptr;
  if (q == nullptr) return nullptr;
  auto s = std::make_unique<XSSymbol>();
  s->name = name;
  s->kind = kind;
  s->type = type;
  s->offset = offset;
  q->symbols.push_back(std::move(s));
  return q->symbols.back().get();
}

// The type of a host variable: the "dt" of the parameter element of its
// name in the current parameters (at any depth), else a string.
int host_type(const std::string& name) {
  XmlNode* p = request().parameters;
  if (p == nullptr) return 6;
  XmlNode* e = xmlFindFirstInList(xmlGetFChild(p), nullptr, name.c_str());
  if (e == nullptr) return 6;
  char dt[64];
  const int type = xsDtToKdb(xmlGetDt(e, dt, sizeof dt));
  // A dt without a database type counts as a string too, so a host variable never gets type 0.
  return type == 0 ? 6 : type;
}

// Returns null so that a caller can pass the refusal straight on as the handle. Callers that add a
// more exact message first leave two messages for one name.
void* refuse(const std::string& name, int kind) {
  add_message("Undefined symbol %s (type %d) used in query", name.c_str(), kind);
  return nullptr;
}

// The table an alias of the from-clause stands for: each comma-separated
// item after " from " (up to " where ") holding a blank is a table name, a
// blank and its alias.
std::string table_of_alias(const std::string& query, const std::string& alias) {
  // The keywords are found only in lower case with single blanks around them, so the text has to
  // be the normalised one.
  const size_t from = query.find(" from ");
  if (from == std::string::npos) return std::string();
  size_t end = query.find(" where ", from + 6);
  // The 6 is the length of " from ". In "select a from t where x" from is 8 and end is 15, which
  // leaves 15 - 8 - 6 = 1 character, "t".
  std::string clause = query.substr(from + 6, end == std::string::npos ? std::string::npos : end - from - 6);
  size_t at = 0;
  while (at <= clause.size()) {
    size_t comma = clause.find(',', at);
    std::string item = clause.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    // Table names are taken to be exactly eight characters long. For "abcde100 x" the size is 10,
    // the text from position 9 is "x" and the first eight characters are the table; an item of
    // nine characters or fewer has no room for an alias.
    if (item.find(' ') != std::string::npos && item.size() > 9 && item.substr(9) == alias) return item.substr(0, 8);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return std::string();
}

}  // namespace

// Works in two phases, told apart by the query's executed flag: before, an accepted name makes a
// new symbol; after, names are only looked up among those symbols and nothing is added. The
// pointer returned is an XSSymbol owned by the query. Null means refused, with a message except
// when an argument or the current cursor is missing.
void* resolve_name(const char* query_name, unsigned char* kind_slot, void** slot) {
  Request& r = request();
  if (query_name == nullptr || kind_slot == nullptr || r.current == nullptr) return nullptr;
  // Symbols are stored in lower case, so the lookup after execution and the matching in
  // build_layout need the same folding here.
  const std::string name = lower(query_name);
  const int kind = *kind_slot;
  XSQuery* q = r.current->query;
  if (q->executed) {
    if (slot != nullptr) *slot = nullptr;
    for (const auto& s : q->symbols)
      if (s->name == name) return s.get();
    add_message("Can't map attribute '%s'", name.c_str());
    return refuse(name, kind);
  }
  switch (kind) {
    case 1:
    case 3: {
      // For this kind a non-null slot is itself the sign of a column wanted for update. The test
      // has to precede the dictionary lookup, which would otherwise accept the column.
      if (kind == 1 && slot != nullptr) {
        *slot = nullptr;
        add_message("FOR UPDATE on %s not allowed", name.c_str());
        return refuse(name, kind);
      }
      if (kind == 1) {
        if (dd_column* c = ddcolumn(name.c_str())) {
          const char* under = std::strchr(c->name, '_');
          // The first underscore has to start "_compnr": a name with an earlier underscore, such
          // as "x_my_compnr", is an ordinary column.
          const bool company = c->type == DD_TYPE_I && under != nullptr && std::strcmp(under, "_compnr") == 0;
          // Company number columns get a kind of their own, which build_layout passes over, so
          // they receive no layout node.
          XSSymbol* s = new_symbol(name, company ? SYM_COMPANY : SYM_COLUMN, c->type, 9);
          // Without a domain the symbol keeps its defaults, length 0 and depth 1.
          if (s != nullptr && c->domain != nullptr) {
            s->length = c->domain->length;
            s->depth = c->depth > 0 ? c->depth : 1;
          }
          return s;
        }
      }
      // Reached by kind 3, and by kind 1 when the dictionary has no such column. An unknown column
      // is therefore not refused here but becomes a host variable, typed by the parameter of that
      // name or as a string.
      return new_symbol(name, SYM_HOST, host_type(name), 0);
    }
    case 2: {
      if (slot != nullptr) *slot = nullptr;
      // The dictionary is asked first, so a real table wins over an alias spelt the same.
      if (ddtable(name.c_str()) != nullptr) return new_symbol(name, SYM_TABLE, 6, 0);
      const std::string table = table_of_alias(q->text, name);
      if (!table.empty() && ddtable(table.c_str()) != nullptr) {
        if (tracing()) trace("XML-SQL: Resolved alias %s to table name %s\n", name.c_str(), table.c_str());
        // The symbol carries the table's name, not the alias the engine asked about.
        return new_symbol(table, SYM_TABLE, 6, 0);
      }
      add_message("Table name %s not allowed and not an alias", name.c_str());
      return refuse(name, kind);
    }
    case 4:
      add_message("FOR_UPDATE on %s not allowed", name.c_str());
      return refuse(name, kind);
    default:
      add_message("Unexpected type %d", kind);
      return refuse(name, kind);
  }
}

// ---- Parameters --------------------------------------------------------------------

SetToValue set_to_value(int dt, bool minimum, int dd_type, int dd_length) {
  SetToValue v;
  // Both ends of a range are given at once and minimum picks one, so each whole-number case below
  // is a single pair.
  auto whole = [&](int32_t low, int32_t high) {
    v.type = 3;
    v.l = minimum ? low : high;
  };
  switch (dt) {
    case DT_I1: whole(-128, 127); break;
    case DT_UI1: whole(0, 255); break;
    case DT_I2: whole(-32768, 32767); break;
    case DT_UI2: whole(0, 65535); break;
    case DT_I4: case DT_I8: whole(INT32_MIN, INT32_MAX); break;
    // The maximum is -1, the int32_t with all bits set, which read as unsigned is 4294967295. The
    // pair is therefore not in signed order.
    case DT_UI4: case DT_UI8: case DT_BOOLEAN: whole(0, -1); break;
    case DT_DATE: whole(1, 3652059); break;
    case DT_DATETIME: case DT_DATETIME_TZ: case DT_TIME: case DT_TIME_TZ: whole(0, INT32_MAX); break;
    case DT_R4:
      v.type = 5;
      v.d = minimum ? -9.999999999999e+31 : 9.999999999999e+31;
      break;
    case DT_R8: case DT_FIXED:
      v.type = 5;
      v.d = minimum ? -9.999999999999e+75 : 9.999999999999e+75;
      break;
    default: {
      // string-like: the dd column's length of the lowest or highest
      // single-byte character (a VSS-string column's as well)
      v.type = 6;
      // Without a usable length, as when the parameter names no column, 128 characters are taken.
      // A column of length 30 with minimum set gives 30 bytes of value 1.
      const int n = dd_length > 0 && dd_type != DD_TYPE_C ? dd_length : 128;
      v.text.assign(static_cast<size_t>(n), minimum ? '\x01' : '\xff');
      break;
    }
  }
  return v;
}

std::string aligned(std::string text, char adjust, int length) {
  adjust = static_cast<char>(std::tolower(static_cast<unsigned char>(adjust)));
  if (adjust != 'l' && adjust != 'm' && adjust != 'r') return text;
  size_t lead = text.find_first_not_of(' ');
  // A text of blanks only becomes empty here, since find_first_not_of then finds nothing.
  text.erase(0, lead == std::string::npos ? text.size() : lead);
  // Trailing blanks still count in this test, so a text that fills the column only thanks to them
  // is returned with them and not shifted.
  if (adjust == 'l' || static_cast<int>(text.size()) >= length) return text;
  std::string core = text;
  while (!core.empty() && core.back() == ' ') core.pop_back();
  // For "  abc " and length 10 the core is "abc" and room is 7: 'r' puts 7 blanks in front, 'm'
  // puts 7 / 2 = 3. No blanks are added behind, so a centred result is shorter than the column.
  const int room = length - static_cast<int>(core.size());
  const int left = adjust == 'r' ? room : room / 2;
  return std::string(static_cast<size_t>(left), ' ') + core;
}

namespace {

// For a nested cursor, the value of a parameter with "dd" from the rows of
// the enclosing cursors, nearest first.
XmlNode* value_from_rows(XSCursor* cursor, const std::string& table, const std::string& column) {
  // Starts at the parent, so the cursor's own rows are never a source, and moves outwards only
  // when a whole layout tree gave nothing. The vector serves as a stack for walking each tree.
  for (XSCursor* c = cursor->parent; c != nullptr; c = c->parent) {
    std::vector<XSLayout*> todo = {c->layout.get()};
    while (!todo.empty()) {
      XSLayout* n = todo.back();
      todo.pop_back();
      // A node without an element has nothing in the current row and is passed over. The enclosing
      // row's elements must thus exist before a nested cursor is bound.
      if ((n->flags & LAYOUT_TABLE) && n->name == table && n->element != nullptr)
        if (XmlNode* e = xmlFindFirstInList(xmlGetFChild(n->element), nullptr, column.c_str())) {
          if (tracing())
            trace("XML-SQL: Data to be bound retrieved from data field, table is %s, column is %s\n", table.c_str(),
                  column.c_str());
          return e;
        }
      for (auto& k : n->children) todo.push_back(k.get());
    }
  }
  return nullptr;
}

}  // namespace

// Takes the parameter elements in document order and stops at the first failure, leaving the
// earlier ones bound. A top cursor finds the value in the element itself, a nested one in the
// enclosing rows or the top cursor's parameters; setTo counts only when neither gave a value.
// Returns 0, -1 for a refused name, value or bind, or -2 for a data type of 0.
int bind_parameters(XSCursor* cursor, XmlNode* parameters) {
  QPCStatement* h = cursor->query->statement;
  for (XmlNode* p = xmlGetFChild(parameters); p != nullptr; p = xmlGetRSib(p)) {
    if (xmlGetType(p) != XML_TYPE_ELEMENT) continue;
    const char* raw = xmlGetNameValue(p);
    std::string name = lower(raw != nullptr ? raw : "");
    // One leading colon is optional: ":Item" and "item" bind the same variable.
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    if (name.empty() || static_cast<int>(name.size()) > kMaxParameterName) {
      add_message("Parameter name '%.*s' longer than %d bytes refused", 64, name.c_str(), kMaxParameterName);
      return -1;
    }
    // value points to the element holding the value, not to its text, and an element without
    // children counts as having none.
    XmlNode* value = xmlGetFChild(p) != nullptr ? p : nullptr;
    const char* dd = xmlGetAttributeValue(p, "dd");
    dd_column* column = dd != nullptr ? ddcolumn(dd) : nullptr;
    if (cursor->parent != nullptr) {
      // What a nested cursor's own parameter element contains is ignored; the element only says
      // where to look.
      value = nullptr;
      // "abcde100.item" splits into the table "abcde100" and the column "item". The length is
      // tested first so that dd[8] lies within the text.
      if (dd != nullptr && std::strlen(dd) > 9 && dd[8] == '.') {
        if (XmlNode* e = value_from_rows(cursor, std::string(dd, 8), std::string(dd + 9)))
          value = xmlGetFChild(e) != nullptr ? e : nullptr;
      } else {
        // The lookup uses the name as written, with its case and colon, and not the folded one.
        // raw can't be null here, as an empty name was refused above.
        XSCursor* top = cursor;
        while (top->parent != nullptr) top = top->parent;
        if (XmlNode* e = top->parameters != nullptr ? child_element(top->parameters, raw) : nullptr)
          value = xmlGetFChild(e) != nullptr ? e : nullptr;
      }
    }
    char dt_text[64];
    const int dt = xmlGetDt(p, dt_text, sizeof dt_text);
    if (dt == 0) return -2;
    const char* set_to = xmlGetAttributeValue(p, "setTo");
    int rc = 0;
    // A value wins over setTo. With neither, the variable is still bound, to an empty text or to
    // zero.
    if (value != nullptr || set_to == nullptr) {
      if (dt == DT_STRING) {
        std::string text = value != nullptr ? data_text(value) : std::string();
        // Measured before aligned(), which may still widen the text, though not beyond the
        // column's length.
        if (static_cast<int>(text.size()) > kMaxValue) {
          add_message("Value of parameter %s longer than %d bytes refused", name.c_str(), kMaxValue);
          return -1;
        }
        if (column != nullptr && column->type != DD_TYPE_C && column->domain != nullptr)
          text = aligned(text, column->domain->adjust, column->domain->length);
        if (tracing()) trace("XML-SQL: Bound string variable %s to: %s\n", name.c_str(), text.c_str());
        // A string is bound through the address of a pointer to its bytes, a number through the
        // address of the number itself.
        const char* bytes = text.c_str();
        rc = sql_bind_input(h, name.c_str(), 6, static_cast<int>(text.size()), &bytes);
      } else {
        const int kdb = xsDtToKdb(dt);
        std::string why;
        if (kdb == 4 || kdb == 5) {
          double d = 0;
          // A conversion result of zero or less binds 0 and the loop goes on; the same holds for
          // the longs below. An r4 is also bound as an eight-byte double.
          if (value != nullptr && xdXmlNodeTo4GlData(value, 0, nullptr, dt, &d, 8, 1, 2, &why) <= 0) d = 0;
          if (tracing()) trace("XML-SQL: Bound double variable %s to: %d\n", name.c_str(), static_cast<int>(d));
          rc = sql_bind_input(h, name.c_str(), 5, 8, &d);
        } else {
          // Integers, booleans, dates and times come this way, as a 32-bit value that is then
          // widened to long with its sign.
          int32_t l = 0;
          if (value != nullptr && xdXmlNodeTo4GlData(value, 0, nullptr, dt, &l, 4, 1, 1, &why) <= 0) l = 0;
          const long wide = l;
          if (tracing()) trace("XML-SQL: Bound long variable %s to: %d\n", name.c_str(), static_cast<int>(l));
          rc = sql_bind_input(h, name.c_str(), 3, 4, &wide);
        }
      }
    } else {
      // Only the exact text "min" asks for the minimum; other setTo values give the maximum.
      const SetToValue v = set_to_value(dt, std::strcmp(set_to, "min") == 0, column != nullptr ? column->type : 0,
                                        column != nullptr && column->domain != nullptr ? column->domain->length : 0);
      if (v.type == 3) {
        const long wide = v.l;
        rc = sql_bind_input(h, name.c_str(), 3, 4, &wide);
      } else if (v.type == 5) {
        rc = sql_bind_input(h, name.c_str(), 5, 8, &v.d);
      } else {
        const char* bytes = v.text.c_str();
        rc = sql_bind_input(h, name.c_str(), 6, static_cast<int>(v.text.size()), &bytes);
      }
    }
    if (rc != 0) return -1;
  }
  return 0;
}

// ---- Layout trees ------------------------------------------------------------------

namespace {

// Searches depth first and returns the first match. The root is left out because it has no parent.
// The kind mask keeps a table and an alias of the same name apart.
XSLayout* find_node(XSLayout* from, const std::string& name, int kind) {
  if (from->parent != nullptr && (from->flags & kind) && from->name == name) return from;
  for (auto& c : from->children)
    if (XSLayout* f = find_node(c.get(), name, kind)) return f;
  return nullptr;
}

// Adds the sibling elements from first on below the given node and calls itself for their
// children, with relation unchanged. On -1 the tree is left half built, and build_layout then
// replaces it.
int build_list(XSCursor* cursor, XSLayout* under, XmlNode* first, int relation) {
  for (XmlNode* e = first; e != nullptr; e = xmlGetRSib(e)) {
    if (xmlGetType(e) != XML_TYPE_ELEMENT) continue;
    const char* raw = xmlGetNameValue(e);
    // The case is kept here while symbol names are folded, so an element matches a table or host
    // variable only when written in lower case.
    const std::string name = raw != nullptr ? raw : "";
    if (name.empty() || static_cast<int>(name.size()) > kMaxLayoutName) {
      add_message("Layout name '%.*s' longer than %d bytes refused", 64, name.c_str(), kMaxLayoutName);
      return -1;
    }
    const char* type = xmlGetAttributeValue(e, "type");
    const char* rel = xmlGetAttributeValue(e, "relation");
    const bool association = relation == LAYOUT_ASSOCIATION || (rel != nullptr && std::strcmp(rel, "association") == 0);
    int flags = association ? LAYOUT_ASSOCIATION : LAYOUT_RELATION;
    std::string href;
    if (type != nullptr && std::strcmp(type, "constructor") == 0) {
      const char* h = xmlGetAttributeValue(e, "href");
      if (h == nullptr) {
        add_message("Missing href attribute in constructor-tag");
        return -1;
      }
      if (h[0] != '#') {
        add_message("href attribute (%s) not correct", h);
        return -1;
      }
      href = h + 1;
      // Set for the whole cursor, however deep in the layout the reference stands.
      cursor->nested = true;
      flags |= LAYOUT_CONSTRUCTOR;
    } else if (type != nullptr && std::strcmp(type, "alias") == 0) {
      flags |= LAYOUT_ALIAS;
    } else {
      // a tuple of its own at the top of the layout, unless the rows go into
      // an enclosing row's element (a cursor nested under a plain relation)
      flags |= LAYOUT_TABLE | (under->parent == nullptr && relation != LAYOUT_RELATION ? LAYOUT_TOP_TABLE : 0);
    }
    XSLayout* node = nullptr;
    // Constructor references are never merged, so each one has its own node and href. Tables and
    // aliases are searched from the root: a second mention reuses the node wherever it is, and its
    // children join the first one's.
    if (!(flags & LAYOUT_CONSTRUCTOR)) {
      node = find_node(cursor->layout.get(), name, flags & (LAYOUT_TABLE | LAYOUT_ALIAS));
      // A later association overrides an earlier relation: a table with flags 9 (8 + 1) becomes 10
      // (8 + 2). The reverse does not happen.
      if (node != nullptr && association) node->flags = (node->flags & ~LAYOUT_RELATION) | LAYOUT_ASSOCIATION;
    }
    if (node == nullptr) {
      auto made = std::make_unique<XSLayout>();
      made->name = name;
      made->flags = flags;
      made->href = href;
      made->parent = under;
      node = made.get();
      under->children.push_back(std::move(made));
    }
    if (build_list(cursor, node, xmlGetFChild(e), relation) != 0) return -1;
  }
  return 0;
}

// A node for a table or alias named by a descriptor but not by the layout:
// the first child of the first top-level node (a top-level node itself when
// there is none).
XSLayout* add_missing(XSCursor* cursor, const std::string& name, int flags) {
  XSLayout* root = cursor->layout.get();
  // With an empty layout the first missing table becomes a top-level node itself, and the next
  // missing name then goes below it.
  XSLayout* under = root->children.empty() ? root : root->children.front().get();
  auto made = std::make_unique<XSLayout>();
  made->name = name;
  made->flags = flags | LAYOUT_RELATION | (under == root && (flags & LAYOUT_TABLE) ? LAYOUT_TOP_TABLE : 0);
  made->parent = under;
  // Taken before the move. Ownership changes but the object stays in place, so the pointer remains
  // valid.
  XSLayout* node = made.get();
  under->children.insert(under->children.begin(), std::move(made));
  return node;
}

}  // namespace

// Needs the query's symbols, so the names have to be resolved before. The layout elements are
// built first, then each column or host variable is tied to a node, which is added when the layout
// lacks it. After a failure the cursor holds an empty root, not null.
int build_layout(XSCursor* cursor, XmlNode* first, int relation) {
  cursor->layout = std::make_unique<XSLayout>();
  if (build_list(cursor, cursor->layout.get(), first, relation) != 0) {
    cursor->layout = std::make_unique<XSLayout>();
    return -1;
  }
  for (const auto& s : cursor->query->symbols) {
    // Symbols belong to the query, so a node set for an earlier tree must not survive. Kinds other
    // than column and host variable stay at null.
    s->node = nullptr;
    if (s->kind == SYM_COLUMN) {
      // "abcde100.item" belongs to the node "abcde100". Columns of one table share it: a node
      // added for the first is found for the second.
      const std::string table = s->name.substr(0, 8);
      XSLayout* node = find_node(cursor->layout.get(), table, LAYOUT_TABLE);
      s->node = node != nullptr ? node : add_missing(cursor, table, LAYOUT_TABLE);
    } else if (s->kind == SYM_HOST) {
      // Host variables are matched by their whole name, and against alias nodes only.
      XSLayout* node = find_node(cursor->layout.get(), s->name, LAYOUT_ALIAS);
      s->node = node != nullptr ? node : add_missing(cursor, s->name, LAYOUT_ALIAS);
    }
  }
  return 0;
}

}  // namespace xmlsql
