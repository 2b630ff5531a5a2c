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
//       "inout"), ct ("array", "elements"); its text the value </parameters>
//   </constructor>
// Result: <tuple><old><function>return value<arg>value</arg>...</function>
// </old></tuple>, the return value when the method's scope includes out,
// one element per argument whose scope includes out.
#include "logic/mir/mir/builtins/bi_xml.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "general/lib/al_1/crypt/al_base64.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "general/lib/al_1/num/al_date.h"
#include "general/lib/al_1/num/al_number.h"
#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_dll.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/builtins/bi_xml_int.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/obj/kobj_code.h"
#include "logic/mir/mir/obj/kobj_format.h"
#include "logic/mir/mir/obj/obj_loader.h"
#include "logic/mir/mir/obj/obj_process.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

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

// The element text of a node (its data).
std::string data_of(XmlNode* node) {
  const int32_t n = xmlGetDataLength(node);
  if (n <= 0) return std::string();
  std::string t(static_cast<size_t>(n) + 1, '\0');
  xmlGetData(node, t.data(), n + 1);
  t.resize(static_cast<size_t>(n));
  return t;
}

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

// What the return of a method call needs.
struct MethodCall {
  uint32_t doc;     // handle of the call document
  uint32_t params;  // handle of <parameters>, 0 without
  int method_dt;
  int method_scope;
  char method[128];
  char dll[128];
};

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
    const char* name = xmlGetNameValue(p);
    ok = xmlNewDataElement(name != nullptr ? name : "arg", value_to_xml(first[i].sym, dt).c_str(), method, c) !=
         nullptr;
    if (!ok) {
      char text[512];
      std::snprintf(text, sizeof text, "error with return argument %d in '%s'.'%s': %s", i + 1, call->dll,
                    call->method, "Failed to create XML element");
      errors.add(text);
    }
  }
  if (!ok || xmlMoveListAndAppendToChildList(tuple, tuple, doc) == nullptr) {
    if (method == nullptr) errors.add("Failed to create XML element");
    if (tuple != nullptr) xmlDeleteList(tuple, tuple, c);
    g_zero.v.l = -3;
  }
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
    if (formal == nullptr) {
      why = "internal error";
    } else if (dt == DT_UNKNOWN) {
      char w[NAME_SIZE + 64];
      std::snprintf(w, sizeof w, "wrong or unknown dt attribute (%s) in <method>", pdt_text);
      why = w;
    } else if ((scope_of(p) & 2) && !by_reference) {
      why = "scope mismatch callByRef is false";
    } else if (xmlGetCt(p) != 0) {
      why = "not supported Ct types";
    } else if (dt == DT_XML_NODE && (formal->flags & DOUBLE)) {
      why = "Conversion of xml.node to DOUBLE symbol not supported";
    } else {
      xml_to_value(p, data_of(p), dt, &v, &why);
    }
    if (!why.empty()) {
      cpu.sym_sp = first;
      cpu.str_top = str_mark;
      std::snprintf(text, sizeof text, "error with argument '%s' in '%s'.'%s': %s", pname, dll_name.c_str(),
                    method_name.c_str(), why.c_str());
      return fail(e, -3, text);
    }
    // The argument as a temporary of its slot, of the parameter's kind.
    cpu.sym_sp = first + i;
    const uint32_t kind = formal->flags & (LONG | DOUBLE | STRING);
    if (kind == STRING) {
      std::string t = v.kind == 1 ? std::to_string(v.l) : v.kind == 2 ? std::to_string(v.d) : v.text;
      const int32_t room = std::max<int32_t>(formal->length, static_cast<int32_t>(t.size()));
      if (static_cast<int64_t>(room) + 1 > vm_str_left()) {
        cpu.sym_sp = first;
        cpu.str_top = str_mark;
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
  auto* call = static_cast<MethodCall*>(mal_allocater(sizeof(MethodCall), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO,
                                                      cpu.proc != nullptr ? cpu.proc->pool : 0, nullptr));
  if (call != nullptr) {
    call->doc = static_cast<uint32_t>(handle_of(doc));
    call->params = static_cast<uint32_t>(handle_of(params));
    call->method_dt = method_dt;
    call->method_scope = scope_of(method);
    std::snprintf(call->method, sizeof call->method, "%s", method_name.c_str());
    std::snprintf(call->dll, sizeof call->dll, "%s", dll_name.c_str());
  }
  if (dll_prepare_call(dll, fe, nparams, method_return, reinterpret_cast<intptr_t>(call)) < 0) mal_free(call);
  return RET_LONG;
}

// ---- Signatures ------------------------------------------------------------------

const char* datatype_of(uint32_t flags) {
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
  if (const char* dt = datatype_of(p.flags)) xmlSetAttribute(b->method, "datatype", dt, b->c);
  return 0;
}

int on_argument(void* user, int, int, const KobjPrototypeArg& a) {
  auto* b = static_cast<SignatureBuild*>(user);
  XmlNode* e = b->method != nullptr ? xmlNewElement("Parameter", b->method, b->c) : nullptr;
  if (e == nullptr) return -1;
  xmlSetAttribute(e, "parameterName", a.name != nullptr ? a.name : "", b->c);
  const bool inout = (a.raw_flags & KIC_REF_ARG) && !(a.raw_flags & KIC_CONST_ARG);
  xmlSetAttribute(e, "scope", inout ? "inout" : "in", b->c);
  if (const char* dt = datatype_of(a.flags)) xmlSetAttribute(e, "datatype", dt, b->c);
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
  if (c == nullptr || name.empty() || dll_refuse_remote(name.c_str())) {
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
  if (node == nullptr || (target->flags & ARRAY) || (kind != LONG && kind != DOUBLE && kind != STRING)) {
    ret_lval(-1);
    return RET_LONG;
  }
  // Database types as XML data types: 1 and 11 ui1, 2 i2, 4 r4, 5 r8, 6 and
  // 14 string, 7 date, 8 dateTime, the other integers i4.
  int dt;
  switch (type) {
    case 1: case 11: dt = 3; break;
    case 2: dt = 4; break;
    case 4: dt = DT_R4; break;
    case 5: dt = DT_R8; break;
    case 6: case 14: dt = DT_STRING; break;
    case 7: dt = DT_DATE; break;
    case 8: dt = DT_DATETIME; break;
    case 3: case 9: case 10: case 12: dt = 6; break;
    default: dt = DT_STRING; break;
  }
  Value v;
  std::string why;
  if (!xml_to_value(node, data_of(node), dt, &v, &why)) {
    ret_lval(-1);
    return RET_LONG;
  }
  int rc;
  if (kind == STRING) {
    char number[64];
    if (v.kind == 1) std::snprintf(number, sizeof number, "%d", static_cast<int>(v.l));
    if (v.kind == 2) std::snprintf(number, sizeof number, "%.15g", v.d);
    rc = put_sval(target, v.kind == 4 ? v.text.c_str() : number, -1);
  }
  else if (kind == DOUBLE)
    rc = put_dval(target, v.kind == 2 ? v.d : v.kind == 1 ? v.l : kelo_atof(v.text.c_str()));
  else
    rc = put_lval(target, v.kind == 1 ? v.l : v.kind == 2 ? vm_dtol(v.d) : vm_atol(v.text.c_str()));
  ret_lval(rc < 0 ? -1 : 0);
  return RET_LONG;
}

}  // namespace

const XmlBuiltin xmldll_builtins[3] = {
    {"xmlexecutedllmethod", xml_execute_dll_method},
    {"xmldllsignature", xml_dll_signature},
    {"xmlnodetosymbol", xml_node_to_symbol},
};
