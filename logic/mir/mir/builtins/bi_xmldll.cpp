// XML DLL method calls and signatures: a DLL function called from a
// <constructor> call document (its answer a <tuple> element attached to the
// document, its failures an <error> enumeration there), one XML node
// converted into a program variable, and the functions of a DLL object
// described as a <DllSignature> document.
//
// Call document:
//   <constructor language="KeloDLL">
//     <dll>name</dll>
//     <method dt=".." scope="out">function</method>
//     <parameters> one element per argument: dt, scope ("in", "out",
//       "inout"), ct ("array", "elements"), dims ("3,4"); its text the
//       value, or for ct "array" its elements <x0>..</x0> (one character
//       and the 0-based index, nested per dimension) </parameters>
//   </constructor>
// Result: <tuple><old><function>return value<arg>value</arg>...</function>
// </old></tuple>, the return value when the method's scope includes out,
// one element per argument whose scope includes out (an array as elements
// <e0>, <e1>, ..., nested per dimension; ct "elements" as the children its
// text holds).
#include "logic/mir/mir/builtins/bi_xml.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/lib/dbc/kdb_dd.h"
#include "general/lib/al_1/crypt/al_base64.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_dll.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/builtins/bi_xml_int.h"
#include "logic/mir/mir/builtins/bi_xmlsql.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/kobj_format.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_alloc.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

namespace bixml {

std::string node_text(XmlNode* node) {
  const int32_t n = xmlGetDataLength(node);
  if (n <= 0) return std::string();
  std::string t(static_cast<size_t>(n) + 1, '\0');
  xmlGetData(node, t.data(), n + 1);
  t.resize(static_cast<size_t>(n));
  return t;
}

}  // namespace bixml

namespace {

using namespace bixml;

// Data types of the dt attribute (xmlGetDt).
enum : int {
  DT_UNKNOWN = 0,
  DT_STRING = 1,
  DT_I1 = 2,
  DT_BOOLEAN = 12,
  DT_R4 = 10,
  DT_R8 = 11,
  DT_DATETIME = 13,
  DT_DATETIME_TZ = 14,
  DT_DATE = 15,
  DT_TIME = 16,
  DT_TIME_TZ = 17,
  DT_FIXED = 18,
  DT_BASE64 = 19,
  DT_XML_NODE = 20,
};

bool integer_kind(int dt) { return (dt >= DT_I1 && dt <= 9) || dt == DT_BOOLEAN; }
bool real_kind(int dt) { return dt == DT_R4 || dt == DT_R8 || dt == DT_FIXED; }

int32_t epoch_day() {
  static const int32_t day = date_to_num(1970, 1, 1);
  return day;
}

// The fields of a date or time text split at '-', ':', 'T' and '+', each
// after the year read from its first two digits.
int split_fields(const char* text, int32_t* fields, int max) {
  int n = 0;
  const char* p = text;
  while (*p != '\0' && n < max) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    if (n == 0) {
      fields[n++] = static_cast<int32_t>(std::strtol(p, nullptr, 10));
    } else {
      int32_t v = 0;
      for (int k = 0; k < 2 && std::isdigit(static_cast<unsigned char>(p[k])); ++k) v = v * 10 + (p[k] - '0');
      fields[n++] = v;
    }
    while (*p != '\0' && *p != '-' && *p != ':' && *p != 'T' && *p != '+') ++p;
    if (*p != '\0') ++p;
  }
  return n;
}

// A converted XML value: kind 1 long, 2 double, 4 text.
struct Value {
  int kind = 4;
  int32_t l = 0;
  double d = 0;
  std::string text;
};

// The value of an XML text of data type dt; false with the error text.
bool xml_to_value(XmlNode* node, const std::string& text, int dt, Value* out, std::string* error) {
  if (integer_kind(dt)) {
    out->kind = 1;
    out->l = text == "true" ? 1 : text == "false" ? 0 : vm_atol(text.c_str());
  } else if (real_kind(dt)) {
    out->kind = 2;
    out->d = kelo_atof(text.c_str());
  } else if (dt == DT_DATE) {
    int32_t f[3] = {0, 0, 0};
    split_fields(text.c_str(), f, 3);
    out->kind = 1;
    out->l = date_to_num(f[0], f[1], f[2]);
  } else if (dt == DT_TIME || dt == DT_TIME_TZ) {
    int32_t f[5] = {};
    const int n = split_fields(text.c_str(), f, 5);
    int32_t seconds = f[0] * 3600 + (n > 1 ? f[1] * 60 : 0) + (n > 2 ? f[2] : 0);
    if (n > 3) {
      const int32_t offset = f[3] * 3600 + (n > 4 ? f[4] * 60 : 0);
      seconds += std::strchr(text.c_str(), '+') != nullptr ? -offset : offset;
    }
    out->kind = 1;
    out->l = seconds;
  } else if (dt == DT_DATETIME || dt == DT_DATETIME_TZ) {
    int32_t f[8] = {};
    const int n = split_fields(text.c_str(), f, 8);
    const int32_t day = date_to_num(f[0], f[1], f[2]);
    int64_t value = static_cast<int64_t>(day - epoch_day()) * 86400 + f[3] * 3600 + f[4] * 60 + f[5];
    if (n > 6) {
      const int32_t offset = f[6] * 3600 + (n > 7 ? f[7] * 60 : 0);
      value += std::strchr(text.c_str() + 10, '+') != nullptr ? -offset : offset;
    }
    out->kind = 1;
    out->l = static_cast<int32_t>(value);
  } else if (dt == DT_BASE64) {
    std::string bytes(text.size(), '\0');
    const int32_t n = Base64Decode(text.data(), static_cast<int32_t>(text.size()), bytes.data(),
                                   static_cast<int32_t>(bytes.size()));
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    out->text = bytes;
  } else if (dt == DT_XML_NODE) {
    out->kind = 1;
    out->l = handle_of(node);
  } else if (dt == DT_STRING) {
    out->text = text;
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Unknown datatype within the XML message: %d", dt);
    *error = buf;
    return false;
  }
  return true;
}

// The text of a program value for data type dt.
std::string value_to_xml(Symbol* s, int dt) {
  char buf[64];
  const uint32_t kind = sym_kind(s) & (LONG | DOUBLE | STRING);
  if (kind == STRING) {
    char* text = nullptr;
    int32_t n = 0;
    if (get_sval(s, &text, &n, 0) < 0 || text == nullptr) n = 0;
    std::string t(text != nullptr ? text : "", n > 0 ? strnlen(text, static_cast<size_t>(n)) : 0);
    if (dt == DT_BASE64) {
      std::string out(4 * ((t.size() + 2) / 3) + 1, '\0');
      const int32_t m = Base64Encode(t.data(), static_cast<int32_t>(t.size()), out.data(),
                                     static_cast<int32_t>(out.size()));
      out.resize(m > 0 ? static_cast<size_t>(m) : 0);
      return out;
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  if (kind == DOUBLE) {
    std::snprintf(buf, sizeof buf, "%.15g", get_dval(s));
    return buf;
  }
  const int32_t v = get_lval(s);
  int y = 0, m = 0, d = 0;
  if (dt == DT_DATE && num_to_date(v, &y, &m, &d) == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  } else if (dt == DT_TIME || dt == DT_TIME_TZ) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", v / 3600, v / 60 % 60, v % 60);
  } else if ((dt == DT_DATETIME || dt == DT_DATETIME_TZ) &&
             num_to_date(static_cast<int32_t>(static_cast<int64_t>(v) / 86400 - (v < 0 && v % 86400 != 0)) +
                             epoch_day(),
                         &y, &m, &d) == 0) {
    const int32_t secs = static_cast<int32_t>(((static_cast<int64_t>(v) % 86400) + 86400) % 86400);
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
  }
  return buf;
}

std::string data_of(XmlNode* node) { return node_text(node); }

XmlNode* child(XmlNode* parent, const char* name) {
  for (XmlNode* c = xmlGetFChild(parent); c != nullptr; c = xmlGetRSib(c)) {
    const char* n = xmlGetNameValue(c);
    if (n != nullptr && std::strcmp(n, name) == 0) return c;
  }
  return nullptr;
}

// Scope bits: 1 in, 2 out.
int scope_of(XmlNode* node) {
  const char* s = xmlGetAttributeValue(node, "scope");
  if (s == nullptr) return 0;
  if (std::strcmp(s, "in") == 0) return 1;
  if (std::strcmp(s, "out") == 0) return 2;
  if (std::strcmp(s, "inout") == 0) return 3;
  return 0;
}

// The error enumeration of a call document: the first error makes it.
struct Errors {
  XmlNode* doc;
  XmlNode* list = nullptr;
  void add(const std::string& text) {
    XmlContext* c = context();
    if (list == nullptr) {
      list = xmlNewElement("error", doc, c);
      if (list == nullptr) list = xmlNewElement("error", nullptr, c);
      if (list != nullptr) xmlSetAttribute(list, "TYPE", "Enumeration", c);
    }
    if (list != nullptr)
      xmlNewDataElement("elem", text.empty() ? "Undocumented error (can be a result of other errors)" : text.c_str(),
                        list, c);
  }
};

int fail(Errors& e, int32_t code, const std::string& text) {
  e.add(text);
  ret_lval(code);
  return RET_LONG;
}

// The first element child of a node, and the element sibling behind one
// (data nodes between them skipped).
XmlNode* element_after(XmlNode* n) {
  while (n != nullptr && xmlGetType(n) != XML_TYPE_ELEMENT) n = xmlGetRSib(n);
  return n;
}
XmlNode* first_element(XmlNode* node) { return element_after(xmlGetFChild(node)); }
XmlNode* next_element(XmlNode* n) { return element_after(xmlGetRSib(n)); }

// Stores a converted value into a long, double or string variable (or an
// element pointing into an array): 0, or -1.
int store_value(Symbol* target, const Value& v) {
  const uint32_t kind = sym_kind(target) & (LONG | DOUBLE | STRING);
  if (kind == STRING) {
    char number[64] = "";
    if (v.kind == 1) std::snprintf(number, sizeof number, "%d", static_cast<int>(v.l));
    if (v.kind == 2) std::snprintf(number, sizeof number, "%.15g", v.d);
    return put_sval(target, v.kind == 4 ? v.text.c_str() : number, -1) < 0 ? -1 : 0;
  }
  if (kind == DOUBLE)
    return put_dval(target, v.kind == 2 ? v.d : v.kind == 1 ? v.l : kelo_atof(v.text.c_str())) < 0 ? -1 : 0;
  return put_lval(target, v.kind == 1 ? v.l : v.kind == 2 ? vm_dtol(v.d) : vm_atol(v.text.c_str())) < 0 ? -1 : 0;
}

// The elements of a program array from the children of an XML node: each
// child is named by one character and its 0-based index, one level of
// children per dimension of the array (a string array's last dimension,
// the length, is none). 0, or -1 with the error text.
constexpr int kMaxArrayDims = 8;
struct ArrayFill {
  Symbol* array;
  int dt;
  int xml_dims;
  int32_t index[kMaxArrayDims];
  std::string error;
};

int fill_level(ArrayFill& f, XmlNode* node, int level) {
  const DimPair* pairs = sym_dims(f.array);
  for (XmlNode* c = first_element(node); c != nullptr; c = next_element(c)) {
    const char* name = xmlGetNameValue(c);
    if (name == nullptr || name[0] == '\0') {
      f.error = "internal error";
      return -1;
    }
    char* end = nullptr;
    const long number = std::strtol(name + 1, &end, 10);
    const int32_t count = pairs[level].size;
    if (end == name + 1 || *end != '\0' || number < 0 || number >= count) {
      char text[96];
      std::snprintf(text, sizeof text, "Invalid index number (indexNo %ld, noOfElem %d)",
                    end == name + 1 ? -1L : number, static_cast<int>(count));
      f.error = text;
      return -1;
    }
    f.index[level] = static_cast<int32_t>(number);
    if (level + 1 < f.xml_dims) {
      if (fill_level(f, c, level + 1) < 0) return -1;
      continue;
    }
    // One element: a symbol pointing into the array by 1-based indices (a
    // string element: its start 1, the indices, its length).
    int32_t indices[kMaxArrayDims + 2] = {};
    const bool text = (f.array->flags & STRING) != 0;
    int k = 0;
    if (text) indices[k++] = 1;
    for (int i = 0; i < f.xml_dims; ++i) indices[k++] = f.index[i] + 1;
    if (text) indices[k++] = f.array->length;
    Symbol element{};
    element.name = "";
    element.qid = -1;
    Value v;
    if (set_point(&element, f.array, indices) < 0 || !xml_to_value(c, data_of(c), f.dt, &v, &f.error) ||
        store_value(&element, v) < 0) {
      if (f.error.empty()) f.error = "problems with assinging info to memory";
      return -1;
    }
  }
  return 0;
}

// ---- Arguments of ct "array" and "elements" ----------------------------------------

// A parameter's index number: the digits behind the first character of its
// element's name; -1 when there are none.
long index_of(const char* name) {
  if (name == nullptr || name[0] == '\0') return -1;
  char* end = nullptr;
  const long n = std::strtol(name + 1, &end, 10);
  return end == name + 1 || *end != '\0' || n < 0 ? -1 : n;
}

// The sizes of an XML array from the nesting of its elements (up to three
// levels, each size the highest index plus 1) and the longest element text.
struct XmlArrayShape {
  int depth = 0;
  int32_t sizes[4] = {};
  size_t longest = 0;
  bool bad = false;
};

void scan_shape(XmlNode* node, int level, XmlArrayShape& shape) {
  for (XmlNode* c = first_element(node); c != nullptr; c = next_element(c)) {
    const long index = index_of(xmlGetNameValue(c));
    if (index < 0 || index >= 0x7FFFFFFF) {
      shape.bad = true;
      return;
    }
    if (level < 3) {
      shape.sizes[level] = std::max<int32_t>(shape.sizes[level], static_cast<int32_t>(index + 1));
      shape.depth = std::max(shape.depth, level + 1);
    }
    if (first_element(c) != nullptr && level + 1 < 3)
      scan_shape(c, level + 1, shape);
    else
      shape.longest = std::max(shape.longest, data_of(c).size());
  }
}

// The sizes of the dims attribute ("3,4": up to four); 0 when it is absent,
// -1 when it is no list of sizes.
int dims_attribute(XmlNode* node, int32_t* sizes) {
  const char* text = xmlGetAttributeValue(node, "dims");
  if (text == nullptr) return 0;
  int n = 0;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p || v < 1 || v > 0x7FFFFFFF || n == 4) return -1;
    sizes[n++] = static_cast<int32_t>(v);
    p = end;
    if (*p == ',') ++p;
    else if (*p != '\0') return -1;
  }
  return n;
}

// Work areas above this many bytes are refused.
constexpr int64_t kMaxWorkArea = 5253125;
constexpr int kMaxTemps = 16;

// A temporary array passed in place of an argument, and the block holding
// its dimensions and elements (freed at the call's return).
struct TempArray {
  Symbol sym;
  void* block;
  int param;  // the argument's position
};

struct BlockAlloc {
  int32_t pool;
  void* block;
};
void* block_allocate(void* context, int32_t size) {
  auto* a = static_cast<BlockAlloc*>(context);
  a->block = mal_allocater(size, MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, a->pool, nullptr);
  return a->block;
}

// What the return of a method call needs.
struct MethodCall {
  uint32_t doc;     // handle of the call document
  uint32_t params;  // handle of <parameters>, 0 without
  int method_dt;
  int method_scope;
  char method[128];
  char dll[128];
  TempArray arrays[kMaxTemps];  // ct "array" arguments
  int narrays;
  uint32_t nodes[kMaxTemps];  // copies handed to long ct "elements" arguments
  int nnodes;
};

// Frees the call's temporary arrays and node copies.
void release_temps(MethodCall* call) {
  if (call == nullptr) return;
  for (int i = 0; i < call->narrays; ++i) mal_free(call->arrays[i].block);
  call->narrays = 0;
  XmlContext* c = context();
  for (int i = 0; i < call->nnodes; ++i)
    if (XmlNode* n = xmlGetHandleNode(call->nodes[i])) xmlDeleteList(n, n, c);
  call->nnodes = 0;
}

// A ct "array" argument: the parameter's elements converted into a
// temporary array of the argument's kind, passed by reference in its slot.
// An empty text, or the reason of the failure.
std::string array_argument(MethodCall* call, XmlNode* p, Symbol* formal, int dt, int position, SymSlot* slot) {
  XmlArrayShape shape;
  scan_shape(p, 0, shape);
  if (shape.bad) return "internal error";
  int32_t sizes[6] = {};
  int depth = dims_attribute(p, sizes);
  if (depth < 0) return "problems with calculating dimensions";
  if (depth == 0) {
    depth = shape.depth;
    for (int i = 0; i < depth; ++i) sizes[i] = shape.sizes[i];
  }
  if (depth == 0 || first_element(p) == nullptr) return "problems with calculating dimensions";
  const uint32_t kind = formal->flags & (LONG | DOUBLE | STRING);
  const int formal_dims = (formal->flags & ARRAY) ? formal->ndims - (kind == STRING ? 1 : 0) : 0;
  if (formal_dims != depth || kind == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "Number of dimensions doesn't match 4Gl %d Xml %d", formal_dims, depth);
    return text;
  }
  int32_t length = 0;
  int64_t bytes = kind == DOUBLE ? 8 : 4;
  if (kind == STRING) {
    length = formal->length > 0 ? formal->length : static_cast<int32_t>(std::min<size_t>(shape.longest, 32767));
    if (length < 1) length = 1;
    sizes[depth] = length;
    bytes = length;
  }
  for (int i = 0; i < depth && bytes <= kMaxWorkArea; ++i) bytes *= sizes[i];
  if (bytes > kMaxWorkArea || call == nullptr || call->narrays == kMaxTemps) return "problems with memory allocation";
  TempArray& t = call->arrays[call->narrays];
  t = TempArray{};
  t.param = position;
  t.sym.name = "";
  t.sym.qid = -1;
  t.sym.flags = kind | ARRAY;
  t.sym.ndims = static_cast<int16_t>(depth + (kind == STRING ? 1 : 0));
  BlockAlloc a{cpu.proc != nullptr ? cpu.proc->pool : 0, nullptr};
  Symbol* list[1] = {&t.sym};
  const bool made = pre_load_array(&t.sym, sizes) == 0 && alloc_symbols(block_allocate, &a, list, 1, "xmldll") == 0;
  pre_load_reset();
  t.block = a.block;
  ++call->narrays;
  if (!made) return "problems with memory allocation";
  ArrayFill f{&t.sym, dt, depth, {}, {}};
  if (fill_level(f, p, 0) < 0) return f.error.empty() ? "problems with assinging info to memory" : f.error;
  slot->sym = &t.sym;
  return "";
}

// A ct "elements" argument: for a long argument (by value only) a copy of
// the parameter's children under an element of the parameter's name, held
// by its node handle; for a text argument the children as XML text.
std::string elements_argument(MethodCall* call, XmlNode* p, Symbol* formal, bool by_reference, Value* v) {
  XmlContext* c = context();
  const char* name = xmlGetNameValue(p);
  if (formal->flags & LONG) {
    if (by_reference) return "callByRef not allowed for CtElements to LONG arguments";
    if (call == nullptr || call->nnodes == kMaxTemps) return "problems with memory allocation";
    XmlNode* holder = xmlNewElement(name != nullptr ? name : "elements", nullptr, c);
    if (holder == nullptr) return "problems with memory allocation";
    call->nodes[call->nnodes++] = static_cast<uint32_t>(handle_of(holder));
    if (XmlNode* first = xmlGetFChild(p))
      if (xmlDupListAndAppendToChildList(first, xmlGetLChild(p), holder, c) == nullptr)
        return "problems with memory allocation";
    v->kind = 1;
    v->l = handle_of(holder);
    return "";
  }
  if (!(formal->flags & STRING)) return "not supported Ct types";
  XmlNode* first = xmlGetFChild(p);
  v->kind = 4;
  v->text.clear();
  if (first == nullptr) return "";
  const int32_t room = formal->length > 0 ? formal->length : 32767;
  std::string text(static_cast<size_t>(room) + 1, '\0');
  const int32_t n = xmlWriteBuffer(text.data(), room + 1, first, xmlGetLChild(p), 0);
  if (n < 0 || n > room) return "too large for internal buffer, use long argument";
  text.resize(static_cast<size_t>(n));
  // No declaration in front of the elements.
  if (text.compare(0, 5, "<?xml") == 0) {
    const size_t end = text.find("?>");
    text.erase(0, end == std::string::npos ? text.size() : end + 2);
  }
  v->text = text;
  return "";
}

// An array argument's values after the call as children of `parent`: one
// element per index, named 'e' and the 0-based index, nested per dimension.
bool array_to_xml(Symbol* array, int dt, XmlNode* parent, int level, int depth, int32_t* index, XmlContext* c) {
  const DimPair* pairs = sym_dims(array);
  for (int32_t i = 0; i < pairs[level].size; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "e%d", static_cast<int>(i));
    index[level] = i;
    if (level + 1 < depth) {
      XmlNode* e = xmlNewElement(name, parent, c);
      if (e == nullptr || !array_to_xml(array, dt, e, level + 1, depth, index, c)) return false;
      continue;
    }
    int32_t indices[kMaxArrayDims + 2] = {};
    const bool text = (array->flags & STRING) != 0;
    int k = 0;
    if (text) indices[k++] = 1;
    for (int d = 0; d < depth; ++d) indices[k++] = index[d] + 1;
    if (text) indices[k++] = array->length;
    Symbol element{};
    element.name = "";
    element.qid = -1;
    if (set_point(&element, array, indices) < 0) return false;
    if (xmlNewDataElement(name, value_to_xml(&element, dt).c_str(), parent, c) == nullptr) return false;
  }
  return true;
}

// A text argument of ct "elements" after the call: its XML text read back
// as children of `parent`.
bool elements_to_xml(Symbol* s, XmlNode* parent, XmlContext* c) {
  const std::string text = "<x>" + value_to_xml(s, DT_STRING) + "</x>";
  char error[XML_ERROR_TEXT_SIZE] = "";
  XmlNode* wrapper = xmlReadBuffer(text.data(), static_cast<int32_t>(text.size()), error, c);
  if (wrapper == nullptr) return false;
  bool ok = true;
  if (XmlNode* first = xmlGetFChild(wrapper))
    ok = xmlMoveListAndAppendToChildList(first, xmlGetLChild(wrapper), parent) != nullptr;
  xmlDeleteList(wrapper, wrapper, c);
  return ok;
}

Symbol g_zero{};

// Big-endian fields of the code and of prototype records.
uint32_t be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

void method_return(AdresEntry* frame, SymSlot* top, Symbol* result) {
  auto* call = reinterpret_cast<MethodCall*>(frame->callback_data);
  frame->callback_data = 0;
  g_zero = Symbol{};
  g_zero.flags = LONG;
  g_zero.name = "";
  g_zero.qid = -1;
  g_zero.v.l = 0;
  frame->result_override = &g_zero;
  if (call == nullptr) return;
  XmlNode* doc = xmlGetHandleNode(call->doc);
  XmlNode* params = call->params != 0 ? xmlGetHandleNode(call->params) : nullptr;
  XmlContext* c = context();
  Errors errors{doc};
  XmlNode* tuple = doc != nullptr && c != nullptr ? xmlNewElement("tuple", nullptr, c) : nullptr;
  XmlNode* old = tuple != nullptr ? xmlNewElement("old", tuple, c) : nullptr;
  XmlNode* method = old != nullptr ? xmlNewElement(call->method, old, c) : nullptr;
  bool ok = method != nullptr;
  if (ok && (call->method_scope & 2) && result != nullptr)
    ok = xmlNewData(value_to_xml(result, call->method_dt).c_str(), method, c) != nullptr;
  SymSlot* first = top - frame->argc + 1;
  int i = 0;
  for (XmlNode* p = params != nullptr ? xmlGetFChild(params) : nullptr; ok && p != nullptr && i < frame->argc;
       p = xmlGetRSib(p), ++i) {
    if (!(scope_of(p) & 2)) continue;
    char dt_text[64];
    const int dt = xmlGetDt(p, dt_text, sizeof dt_text);
    const char* name = xmlGetNameValue(p) != nullptr ? xmlGetNameValue(p) : "arg";
    const int ct = xmlGetCt(p);
    const char* why = "Failed to create XML element";
    if (ct == 0) {
      ok = xmlNewDataElement(name, value_to_xml(first[i].sym, dt).c_str(), method, c) != nullptr;
    } else {
      XmlNode* e = xmlNewElement(name, method, c);
      ok = e != nullptr;
      if (ok && ct == 1) {
        Symbol* array = first[i].sym;
        int32_t index[kMaxArrayDims] = {};
        const int depth = array->ndims - ((array->flags & STRING) ? 1 : 0);
        ok = (array->flags & ARRAY) && depth >= 1 && depth <= kMaxArrayDims &&
             array_to_xml(array, dt, e, 0, depth, index, c);
      } else if (ok && ct == 2) {
        ok = elements_to_xml(first[i].sym, e, c);
        if (!ok) why = "Unable to retrieve XML nodes from string!";
      }
    }
    if (!ok) {
      char text[512];
      std::snprintf(text, sizeof text, "error with return argument %d in '%s'.'%s': %s", i + 1, call->dll,
                    call->method, why);
      errors.add(text);
    }
  }
  if (!ok || xmlMoveListAndAppendToChildList(tuple, tuple, doc) == nullptr) {
    if (method == nullptr) errors.add("Failed to create XML element");
    if (tuple != nullptr) xmlDeleteList(tuple, tuple, c);
    g_zero.v.l = -3;
  }
  release_temps(call);
  mal_free(call);
}

// xmlexecutedllmethod(call document)
int xml_execute_dll_method(int) {
  XmlNode* doc = node_arg(0);
  Errors e{doc};
  if (doc == nullptr) {
    ret_lval(-3);
    return RET_LONG;
  }
  XmlNode* ctor = std::strcmp(xmlGetNameValue(doc) != nullptr ? xmlGetNameValue(doc) : "", "constructor") == 0
                      ? doc
                      : xmlFindFirst(doc, "constructor");
  if (ctor == nullptr) return fail(e, -3, "tag <constructor> not found");
  XmlNode* dll_node = child(ctor, "dll");
  if (dll_node == nullptr) return fail(e, -3, "tag <constructor><dll> not found");
  std::string dll_name = data_of(dll_node);
  if (dll_name.empty()) return fail(e, -3, "tag <dll> has no data");
  XmlNode* method = child(ctor, "method");
  if (method == nullptr) return fail(e, -3, "tag <constructor><method> not found");
  std::string method_name = data_of(method);
  if (method_name.empty()) return fail(e, -3, "tag <method> has no data");
  const char* language = xmlGetAttributeValue(ctor, "language");
  if (language == nullptr || std::strcmp(language, "KeloDLL") != 0)
    return fail(e, -3, "attribute language has wrong value (not KeloDLL)");
  char dt_text[NAME_SIZE];
  const int method_dt = xmlGetDt(method, dt_text, sizeof dt_text);
  char text[1024];
  if (method_dt == DT_UNKNOWN) {
    std::snprintf(text, sizeof text, "wrong or unknown dt attribute (%s) in <method>", dt_text);
    return fail(e, -3, text);
  }
  for (char& ch : dll_name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (char& ch : method_name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (dll_name.size() > 127) dll_name.resize(127);
  if (method_name.size() > 127) method_name.resize(127);

  oip* dll = dll_load_attached(dll_name.c_str(), 1);
  if (dll == nullptr) {
    std::snprintf(text, sizeof text, "can't load dll '%s'", dll_name.c_str());
    return fail(e, -1, text);
  }
  OicPrototype* proto = bin_dll_srch(dll->object, method_name.c_str());
  if (proto == nullptr || proto->position < 0 || proto->position >= dll->nfun) {
    std::snprintf(text, sizeof text, "methodName '%s' unknown in dll '%s'", method_name.c_str(), dll_name.c_str());
    return fail(e, -2, text);
  }
  FunctionEntry* fe = &dll->funtab[proto->position];
  if (fe->code == nullptr) {
    std::snprintf(text, sizeof text, "internal error in '%s'.'%s'", dll_name.c_str(), method_name.c_str());
    return fail(e, -2, text);
  }
  if (!(fe->flags & FE_SYMBOLS_MADE)) {
    if (allocate_function_symbols(dll, proto->position) < 0) {
      std::snprintf(text, sizeof text, "internal error in '%s'.'%s'", dll_name.c_str(), method_name.c_str());
      return fail(e, -2, text);
    }
    fe->flags |= FE_SYMBOLS_MADE;
  }
  // The function's parameters from its trailer.
  const uint8_t* trailer = fe->code + be32(fe->code + 1);
  const int nparams = trailer[5];
  XmlNode* params = child(ctor, "parameters");
  const int given = params != nullptr ? xmlGetNumChilds(params) : 0;
  if (given != nparams) {
    std::snprintf(text, sizeof text, "Illegal number of args (%d) for '%s'.'%s' expected %d", given, dll_name.c_str(),
                  method_name.c_str(), nparams);
    return fail(e, -2, text);
  }
  if (cpu.sym_sp + nparams + 1 >= cpu.sym_end) {
    std::snprintf(text, sizeof text, "error with argument '%s' in '%s'.'%s': %s", "", dll_name.c_str(),
                  method_name.c_str(), "problems with memory allocation");
    return fail(e, -3, text);
  }
  auto* call = static_cast<MethodCall*>(mal_allocater(sizeof(MethodCall), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO,
                                                      cpu.proc != nullptr ? cpu.proc->pool : 0, nullptr));
  if (call == nullptr) {
    std::snprintf(text, sizeof text, "error with argument '%s' in '%s'.'%s': %s", "", dll_name.c_str(),
                  method_name.c_str(), "problems with memory allocation");
    return fail(e, -3, text);
  }
  SymSlot* const first = cpu.sym_sp;
  char* const str_mark = cpu.str_top;
  int i = 0;
  for (XmlNode* p = params != nullptr ? xmlGetFChild(params) : nullptr; p != nullptr; p = xmlGetRSib(p), ++i) {
    const uint32_t descriptor = be16(trailer + KOBJ_TRAILER_HEAD + 2 * i);
    Symbol* formal = dll->symtab[descriptor & 0x7FFF];
    const bool by_reference = (descriptor & KOBJ_REF_BY_REFERENCE) != 0;
    const char* pname = xmlGetNameValue(p) != nullptr ? xmlGetNameValue(p) : "";
    std::string why;
    char pdt_text[NAME_SIZE];
    const int dt = xmlGetDt(p, pdt_text, sizeof pdt_text);
    Value v;
    const int ct = xmlGetCt(p);
    bool placed = false;  // a ct "array" argument is in its slot already
    if (formal == nullptr) {
      why = "internal error";
    } else if (dt == DT_UNKNOWN) {
      char w[NAME_SIZE + 64];
      std::snprintf(w, sizeof w, "wrong or unknown dt attribute (%s) in <method>", pdt_text);
      why = w;
    } else if ((scope_of(p) & 2) && !by_reference) {
      why = "scope mismatch callByRef is false";
    } else if (ct == 0 && xmlGetAttributeValue(p, "ct") != nullptr) {
      why = "not supported Ct types";
    } else if (ct == 1) {
      why = array_argument(call, p, formal, dt, i, first + i);
      placed = true;
    } else if (ct == 2) {
      why = elements_argument(call, p, formal, by_reference, &v);
    } else if (dt == DT_XML_NODE && (formal->flags & DOUBLE)) {
      why = "Conversion of xml.node to DOUBLE symbol not supported";
    } else {
      xml_to_value(p, data_of(p), dt, &v, &why);
    }
    if (!why.empty()) {
      cpu.sym_sp = first;
      cpu.str_top = str_mark;
      release_temps(call);
      mal_free(call);
      std::snprintf(text, sizeof text, "error with argument '%s' in '%s'.'%s': %s", pname, dll_name.c_str(),
                    method_name.c_str(), why.c_str());
      return fail(e, -3, text);
    }
    if (placed) continue;
    // The argument as a temporary of its slot, of the parameter's kind.
    cpu.sym_sp = first + i;
    const uint32_t kind = formal->flags & (LONG | DOUBLE | STRING);
    if (kind == STRING) {
      std::string t = v.kind == 1 ? std::to_string(v.l) : v.kind == 2 ? std::to_string(v.d) : v.text;
      const int32_t room = std::max<int32_t>(formal->length, static_cast<int32_t>(t.size()));
      if (static_cast<int64_t>(room) + 1 > vm_str_left()) {
        cpu.sym_sp = first;
        cpu.str_top = str_mark;
        release_temps(call);
        mal_free(call);
        std::snprintf(text, sizeof text, "error with argument '%s' in '%s'.'%s': %s", pname, dll_name.c_str(),
                      method_name.c_str(), "too large for internal buffer, use long argument");
        return fail(e, -3, text);
      }
      char* at = cpu.str_top;
      std::memset(at, 0, static_cast<size_t>(room) + 1);
      std::memcpy(at, t.data(), t.size());
      cpu.str_top = at + room + 1;
      mbs_assign_top(at, room, 0);
    } else if (kind == DOUBLE) {
      ret_dval(v.kind == 2 ? v.d : v.kind == 1 ? v.l : kelo_atof(v.text.c_str()));
    } else {
      ret_lval(v.kind == 1 ? v.l : v.kind == 2 ? vm_dtol(v.d) : vm_atol(v.text.c_str()));
    }
  }
  cpu.sym_sp = first;
  call->doc = static_cast<uint32_t>(handle_of(doc));
  call->params = static_cast<uint32_t>(handle_of(params));
  call->method_dt = method_dt;
  call->method_scope = scope_of(method);
  std::snprintf(call->method, sizeof call->method, "%s", method_name.c_str());
  std::snprintf(call->dll, sizeof call->dll, "%s", dll_name.c_str());
  if (dll_prepare_call(dll, fe, nparams, method_return, reinterpret_cast<intptr_t>(call)) < 0) {
    release_temps(call);
    mal_free(call);
  }
  return RET_LONG;
}

// ---- Signatures ------------------------------------------------------------------

// The name a signature gives an XML data type (xmlGetDt's spelling), or
// null for none.
const char* signature_name(int dt) {
  switch (dt) {
    case 3: return "ui1";
    case 4: return "i2";
    case 6: return "i4";
    case DT_R4: return "r4";
    case DT_R8: return "r8";
    case DT_STRING: return "string";
    case DT_DATE: return "date";
    case DT_DATETIME: return "dateTime";
    default: return nullptr;
  }
}

// The data type of a function or argument in a signature: from its
// domain's type when it has a domain the dictionary knows (a type without
// an XML data type gives none), else from its kind.
const char* datatype_of(const char* domain, uint32_t flags) {
  if (domain != nullptr && domain[0] != '\0') {
    if (const dd_domain* d = dddomain_with_read(domain)) return signature_name(xsKdbToDt(d->type));
  }
  switch (flags & (LONG | DOUBLE | STRING)) {
    case LONG: return "i4";
    case DOUBLE: return "r8";
    case STRING: return "string";
    default: return nullptr;
  }
}

struct SignatureBuild {
  XmlNode* root;
  XmlNode* method = nullptr;
  XmlContext* c;
};

int on_prototype(void* user, int, const KobjPrototype& p) {
  auto* b = static_cast<SignatureBuild*>(user);
  b->method = xmlNewElement("MethodSignature", b->root, b->c);
  if (b->method == nullptr) return -1;
  xmlSetAttribute(b->method, "methodName", p.name != nullptr ? p.name : "", b->c);
  if (const char* dt = datatype_of(p.domain, p.flags)) xmlSetAttribute(b->method, "datatype", dt, b->c);
  return 0;
}

int on_argument(void* user, int, int, const KobjPrototypeArg& a) {
  auto* b = static_cast<SignatureBuild*>(user);
  XmlNode* e = b->method != nullptr ? xmlNewElement("Parameter", b->method, b->c) : nullptr;
  if (e == nullptr) return -1;
  xmlSetAttribute(e, "parameterName", a.name != nullptr ? a.name : "", b->c);
  const bool inout = (a.raw_flags & KIC_REF_ARG) && !(a.raw_flags & KIC_CONST_ARG);
  xmlSetAttribute(e, "scope", inout ? "inout" : "in", b->c);
  if (const char* dt = datatype_of(a.domain, a.flags)) xmlSetAttribute(e, "datatype", dt, b->c);
  char number[16];
  if (a.ndims > 0) {
    std::snprintf(number, sizeof number, "%d", a.ndims);
    xmlSetAttribute(e, "arrayDepth", number, b->c);
  }
  const uint32_t first_size = a.ndims > 0 ? be32(a.dims) : 0;
  if (first_size >= 2 || (a.flags & STRING)) {
    std::snprintf(number, sizeof number, "%u", first_size >= 2 ? first_size : 32768u);
    xmlSetAttribute(e, "elementSize", number, b->c);
  }
  return 0;
}

// xmldllsignature(DLL name)
int xml_dll_signature(int) {
  std::string name = bi_arg_text(0);
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  XmlContext* c = context();
  if (c == nullptr || name.empty() || kobj_refuse_remote(name.c_str())) {
    ret_lval(0);
    return RET_LONG;
  }
  oic* o = search_object_in_core(name.c_str());
  oic* own = nullptr;
  if (o == nullptr) {
    KobjError e{};
    o = own = object_in_core(name.c_str(), &e, 1, 1, 1);
  }
  XmlNode* root = o != nullptr ? xmlNewElement("DllSignature", nullptr, c) : nullptr;
  if (root != nullptr) {
    xmlSetAttribute(root, "dllName", name.c_str(), c);
    SignatureBuild b{root, nullptr, c};
    char why[256];
    const int r = kobj_read_prototypes(oic_section(o, KOBJ_SEC_PROTOTYPES), oic_section_size(o, KOBJ_SEC_PROTOTYPES),
                                       oic_count(o, KOBJ_SEC_PROTOTYPES), static_cast<int>(o->header.relno),
                                       o->header.obj_revision, KobjPrototypeCallbacks{on_prototype, on_argument}, &b,
                                       why, sizeof why);
    if (r != 0) {
      xmlDeleteList(root, root, c);
      root = nullptr;
    }
  }
  if (own != nullptr) kobj_free_private(own);
  ret_lval(handle_of(root));
  return RET_LONG;
}

// xmlnodetosymbol(target variable, node, database type code)
int xml_node_to_symbol(int) {
  Symbol* target = vm_arg(0);
  XmlNode* node = node_arg(1);
  const int32_t type = get_lval(vm_arg(2));
  const uint32_t kind = target->flags & (LONG | DOUBLE | STRING);
  if (node == nullptr || (kind != LONG && kind != DOUBLE && kind != STRING)) {
    ret_lval(-1);
    return RET_LONG;
  }
  // A type without an XML data type is read as text.
  int dt = xsKdbToDt(type);
  if (dt == DT_UNKNOWN) dt = DT_STRING;
  if (target->flags & ARRAY) {
    // The node's children are the elements; the dimensions are the array's.
    ArrayFill f{target, dt, target->ndims - ((kind == STRING) ? 1 : 0), {}, {}};
    const bool ok = f.xml_dims >= 1 && f.xml_dims <= kMaxArrayDims && fill_level(f, node, 0) == 0;
    ret_lval(ok ? 0 : -1);
    return RET_LONG;
  }
  Value v;
  std::string why;
  ret_lval(xml_to_value(node, data_of(node), dt, &v, &why) && store_value(target, v) == 0 ? 0 : -1);
  return RET_LONG;
}

}  // namespace

int xdXmlNodeTo4GlData(XmlNode* node, int ndims, const int32_t* /*dims*/, int dt, void* target, int element_size,
                       int count, int kind, std::string* error) {
  if (node == nullptr || target == nullptr || count < 1) {
    if (error != nullptr) *error = "Invalid XML node";
    return 0;
  }
  if (ndims != 0) {
    if (error != nullptr) *error = "Array targets are filled by xmlnodetosymbol";
    return 0;
  }
  Value v;
  std::string why;
  if (!xml_to_value(node, data_of(node), dt, &v, &why)) {
    if (error != nullptr) *error = why;
    return 0;
  }
  if (kind == 1 && element_size >= 4) {
    const int32_t l = v.kind == 1 ? v.l : v.kind == 2 ? vm_dtol(v.d) : vm_atol(v.text.c_str());
    std::memcpy(target, &l, 4);
  } else if (kind == 2 && element_size >= 8) {
    if (dt == DT_XML_NODE) {
      if (error != nullptr) *error = "Conversion of xml.node to DOUBLE symbol not supported";
      return 0;
    }
    const double d = v.kind == 2 ? v.d : v.kind == 1 ? v.l : kelo_atof(v.text.c_str());
    std::memcpy(target, &d, 8);
  } else if (kind == 4 && element_size > 0) {
    char number[64] = "";
    if (v.kind == 1) std::snprintf(number, sizeof number, "%d", static_cast<int>(v.l));
    if (v.kind == 2) std::snprintf(number, sizeof number, "%.15g", v.d);
    const std::string& text = v.kind == 4 ? v.text : std::string(number);
    const size_t n = std::min(text.size(), static_cast<size_t>(element_size));
    std::memcpy(target, text.data(), n);
    if (n < static_cast<size_t>(element_size)) static_cast<char*>(target)[n] = '\0';
  } else {
    if (error != nullptr) *error = "Unknown datatype within the XML message: " + std::to_string(dt);
    return 0;
  }
  return 1;
}

const ExecBuiltin xmldll_builtins_rows[] = {
    {"xmlexecutedllmethod", xml_execute_dll_method},
    {"xmldllsignature", xml_dll_signature},
    {"xmlnodetosymbol", xml_node_to_symbol},
};
const ExecBuiltinTable xmldll_builtins = xmldll_builtins_rows;
