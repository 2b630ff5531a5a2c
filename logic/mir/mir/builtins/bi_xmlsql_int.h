// What the XML SQL request service (bi_xmlsql.cpp), its cache of cursors
// and queries (bi_xmlsql_cache.cpp) and its names, parameters and layout
// trees (bi_xmlsql_names.cpp) share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Legacy/sql_flat.h"
#include "logic/lib/xml/xml.h"

namespace xmlsql {

// Limits of what a request may carry; a longer text is refused, never cut
// (a cut query or value would be another one).
inline constexpr int kMaxQuery = 4095;
inline constexpr int kMaxId = 255;
inline constexpr int kMaxValue = 2047;
inline constexpr int kMaxLayoutName = 126;
inline constexpr int kMaxParameterName = 127;
inline constexpr int kNestingLimit = 16;
inline constexpr int kDefaultRows = 5000;

// Flags of a layout node.
enum : int {
  LAYOUT_RELATION = 1,
  LAYOUT_ASSOCIATION = 2,
  LAYOUT_TABLE = 8,
  LAYOUT_ALIAS = 16,
  LAYOUT_CONSTRUCTOR = 32,
  LAYOUT_TOP_TABLE = 128,
};
// Kinds of a name the engine asked about.
enum : int { SYM_COLUMN = 1, SYM_COMPANY = 5, SYM_TABLE = 6, SYM_HOST = 8 };

struct XSCursor;

// One node of a cursor's layout tree: where the values of a table, an
// alias or a nested constructor go in each row.
struct XSLayout {
  std::string name;
  int flags = 0;
  std::string href;  // constructor references: the target id (after "#")
  std::vector<std::unique_ptr<XSLayout>> children;
  XSLayout* parent = nullptr;
  XmlNode* element = nullptr;  // made for it in the current row
  XSCursor* nested = nullptr;  // constructor references: their cursor
};

// A name of a query the engine asked about; the handle it keeps.
struct XSSymbol {
  std::string name;
  XSLayout* node = nullptr;  // of the cursor holding the query
  int type = 0;              // database value type
  int kind = 0;
  int offset = 0;            // of the output name in name (9 skips "table.")
  int length = 0;            // dictionary columns: bytes of one value
  int depth = 1;             // dictionary columns: elements
};

// One constructor of a request.
struct XSConstructor {
  std::string query;  // normalised
  std::string id;
  XmlNode* layout = nullptr;  // first layout element, or a generated one
  bool generated = false;
  bool metadata = false;
  XmlNode* parameters = nullptr;
  XmlNode* parameterlist = nullptr;
  XSConstructor* next = nullptr;
};

struct XSQuery {
  int slot = 0;
  std::string text;
  QPCStatement* statement = nullptr;
  std::vector<std::unique_ptr<XSSymbol>> symbols;  // in the order asked
  bool in_use = false, executed = false, idle = false;
  int64_t last_use = 0;
  XSQuery *prev = nullptr, *next = nullptr;  // idle ring or free list
  XSQuery* hash_next = nullptr;
  bool hashed = false;
};

struct XSCursor {
  int slot = 0;
  XSQuery* query = nullptr;
  int company = 0;
  XSCursor* parent = nullptr;
  XmlNode* parameters = nullptr;       // of the request being run
  XmlNode* parameters_copy = nullptr;  // in the cache's context, when parked
  XmlNode* output = nullptr;           // parent of a nested cursor's rows
  std::unique_ptr<XSLayout> layout;    // root: its children are the top level
  int32_t rows = 0;                    // fetched so far
  bool nested = false;                 // has constructor references
  bool parked = false, used = false;
  int depth = 0;
  int64_t last_use = 0;
  XSCursor *prev = nullptr, *next = nullptr;  // parked ring or free list
  // while fetching
  bool skipping = false;
  bool row_started = false;
};

// The request being run: where its rows and messages go.
struct Request {
  XmlNode* dataset = nullptr;
  XmlNode* node = nullptr;
  XmlNode* error = nullptr;
  XmlContext* context = nullptr;
  int associations = 0;
  int64_t now = 0;
  int company = 0;
  std::vector<std::unique_ptr<XSConstructor>> constructors;
  XSCursor* top = nullptr;      // the top-level cursor
  XSCursor* current = nullptr;  // the cursor the engine works for
  XmlNode* parameters = nullptr;  // the current parameters (name resolution)
};
Request& request();
// A message for the request's error element.
void add_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool has_messages();
// The SQL engine's error of a statement as a message.
void add_sql_error(QPCStatement* statement);
bool tracing();
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Texts.
std::string normalise_query(const std::string& text);
std::string data_text(XmlNode* node);
XmlNode* child_element(XmlNode* parent, const char* name);
// The text of one value the engine delivers in host format (type, bytes
// of one element, precision, 0 when none): false when it gives no element
// (zero, blank, a date that does not convert).
bool value_text(int type, const unsigned char* bytes, int size, int precision, std::string* text);

// The cache (bi_xmlsql_cache.cpp).
int64_t now();
bool cache_exists();
// The cache with the settings of the resources: 0, or -2.
int create_default_cache();
int create_cache(int32_t cursors, int32_t queries, int32_t interval_cursors, int32_t interval_queries, bool from_3gl);
XmlContext* cache_context();
// Opens a cursor (reusing the parked one of `id` when it matches): null
// after a message.
XSCursor* open_cursor(XSConstructor* c, int id, int32_t position, XmlNode* parameters, XSCursor* parent,
                      XSLayout* referrer, bool* hit);
int exec_cursor(XSCursor* cursor, XmlNode* parameters);
void park_cursor(XSCursor* cursor);
void release_cursor(XSCursor* cursor);
void release_nested(XSLayout* node);
int refresh_cache();
void statistics(int32_t out[4]);
XSCursor* cursor_of_slot(int slot);

// Names, parameters and layout trees (bi_xmlsql_names.cpp).
void* resolve_name(const char* name, unsigned char* kind, void** slot);
int bind_parameters(XSCursor* cursor, XmlNode* parameters);
int build_layout(XSCursor* cursor, XmlNode* first, int relation);
const char* constructor_href(XmlNode* element);
// A string parameter's text as a column whose domain adjusts it ('l', 'm'
// or 'r', either case) binds it: leading blanks removed, then centred or
// right-justified within the column's length unless it fills it.
std::string aligned(std::string text, char adjust, int length);
// The value a setTo asks for: type the database type (3 long, 5 double,
// 6 string), in the matching member.
struct SetToValue {
  int type = 0;
  int32_t l = 0;
  double d = 0;
  std::string text;
};
SetToValue set_to_value(int dt, bool minimum, int dd_type, int dd_length);

}  // namespace xmlsql
