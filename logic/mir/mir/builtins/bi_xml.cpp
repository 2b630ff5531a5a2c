// XML document built-ins, first half: the process's XML context, handles of
// arguments, reading and writing documents, new nodes and data elements,
// names, data and attributes. The node tree itself is logic/lib/xml; every
// handler only moves its arguments and result between the argument slots
// and the tree operations.
#include "logic/mir/mir/builtins/bi_xml.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_memory_int.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/builtins/bi_stream.h"
#include "logic/mir/mir/builtins/bi_xml_int.h"
#include "logic/mir/mir/builtins/bi_xmllog.h"
#include "logic/mir/mir/exec/exec.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace symflags;

// Only bit 1 is tested in this code, by check_text; 0 leaves the character checks off.
uint32_t xml_debug_level = 0;

XmlContext* xml_process_context(proces_header* proc) {
  if (proc == nullptr) return nullptr;
  // An existing context is returned even for a process in state PS_TERM, so the handles can still
  // be used while it ends. A process in that state without a context gets null rather than a new
  // one.
  if (proc->xml_context != nullptr || proc->state == PS_TERM) return proc->xml_context;
  proc->xml_context = xmlCreateContext(proc->pool);
  // The hook is registered only after a context was made. Later calls return at the test above, so
  // one context leads to one registration.
  if (proc->xml_context != nullptr) proc_add_end_hook(xml_end_process);
  return proc->xml_context;
}

void xml_end_process(proces_header* proc) {
  if (proc == nullptr) return;
  // Listeners and kept logs go first, while the context they belong to still exists; deleting the
  // context first would leave them referring to freed memory.
  xlDeinstallLogListenersInstalledBy(proc->pid);
  xl_forget_logs_of(proc->pid);
  if (proc->xml_context != nullptr) {
    xmlDeleteContext(proc->xml_context);
    // The cleared pointer makes a second call for the same process skip the deletion.
    proc->xml_context = nullptr;
  }
}

namespace bixml {

namespace {

// The scratch buffer for long texts: grown, never shrunk.
std::vector<char> g_scratch(512);

// All callers share this one buffer, so a returned pointer holds only until the next call: that
// call may move the storage, and its user overwrites the contents. Sizes below 1 become 1; sizes
// above INT32_MAX give null.
char* scratch(int64_t size) {
  if (size < 1) size = 1;
  if (size > INT32_MAX) return nullptr;
  if (static_cast<size_t>(size) > g_scratch.size()) {
    try {
      // resize may throw when memory runs out. The exception is turned into null here, so the
      // handlers see an ordinary failure and return their own error result.
      g_scratch.resize(static_cast<size_t>(size));
    } catch (...) {
      return nullptr;
    }
  }
  return g_scratch.data();
}

}  // namespace

// A handle is an unsigned number carried in a signed long. The cast here and the one in handle_of
// undo each other, so a handle with its top bit set shows up negative in the program and still
// finds its node.
XmlNode* node_arg(int k) {
  const int32_t handle = get_lval(vm_arg(k));
  return handle != 0 ? xmlGetHandleNode(static_cast<uint32_t>(handle)) : nullptr;
}

int32_t handle_of(XmlNode* node) { return node != nullptr ? static_cast<int32_t>(xmlGetNodeHandle(node)) : 0; }

XmlContext* context() { return xml_process_context(cpu.proc); }

void name_arg(int k, char (&buf)[NAME_SIZE]) {
  // An argument that cannot be read as a string becomes the empty name; the caller is not told of
  // the failure.
  if (_get_sval(vm_arg(k), buf, NAME_SIZE, SVAL_NOWARN) < 0) buf[0] = '\0';
}

const char* text_arg(int k) {
  char* text = nullptr;
  int32_t n = 0;
  if (get_sval(vm_arg(k), &text, &n, 0) < 0 || text == nullptr || n < 0) n = 0;
  // The text ends at the first NUL inside the argument, or at its full length when there is none.
  const size_t used = n > 0 ? strnlen(text, static_cast<size_t>(n)) : 0;
  // The buffer is sized for the whole argument, not only for the text in use. A 100-byte variable
  // holding "abc" asks for 101 bytes, of which 3 are copied and the fourth becomes the terminator.
  char* buf = scratch(std::max<int64_t>(sym_size(vm_arg(k)), static_cast<int64_t>(used)) + 1);
  if (buf == nullptr) return nullptr;
  if (used > 0) std::memmove(buf, text, used);
  buf[used] = '\0';
  return buf;
}

bool list_args(int k, int argc, XmlNode** first, XmlNode** last) {
  *first = node_arg(k);
  if (*first == nullptr) return false;
  *last = *first;
  // The count is tested before the argument is fetched, so an omitted last is never read. An
  // explicit 0 means the same as leaving it out: the list is the single node first.
  if (argc > k + 1 && get_lval(vm_arg(k + 1)) != 0) {
    *last = node_arg(k + 1);
    // A last that names no node fails the whole call instead of quietly shortening the list to
    // first.
    if (*last == nullptr) return false;
  }
  return true;
}

void check_text(const char* text, const char* role, const char* function) {
  // With the bit off, the text is not scanned at all. Nothing is returned in either case, so
  // callers go on with the operation after a report.
  if (!(xml_debug_level & 1) || text == nullptr || xmlContainsValidVssCharactersOnly(text)) return;
  char message[1024];
  std::snprintf(message, sizeof message, "incorrect VSS string passed as %s to kshell function %s.", role, function);
  xlPutStrToLog(cpu.proc, message);
  vm_display(3, "%s", message);
}

}  // namespace bixml

namespace {

using namespace bixml;

// The default text (argument k when given, else the empty text) as the
// string result.
int default_result(int k, int argc) {
  // The argument counts as omitted when argc does not reach past k. string_result uses this by
  // passing 0 and 0, which yields the empty text without looking at an argument.
  if (argc <= k) {
    s_assign_top("", 0);
    return RET_STRING;
  }
  char* text = nullptr;
  int32_t n = 0;
  if (get_sval(vm_arg(k), &text, &n, 1) < 0 || text == nullptr) n = 0;
  const int32_t used = n > 0 ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(n))) : 0;
  // A default keeps the character kind of the argument it came from, by its VSS_STRING flag,
  // whereas texts out of the tree are passed as multibyte with a plain 1.
  mbs_assign_top(text, used, (vm_arg(k)->flags & VSS_STRING) != 0);
  return RET_STRING;
}

// A text of the tree as the string result (multibyte), or the default.
int tree_text_result(const char* text, int k, int argc) {
  if (text == nullptr) return default_result(k, argc);
  const size_t n = std::strlen(text);
  // The terminator has to fit as well. With 100 bytes left, a text of 99 bytes is returned and one
  // of 100 gives the default, not a cut text.
  if (static_cast<int64_t>(n) + 1 > vm_str_left()) return default_result(k, argc);
  mbs_assign_top(text, static_cast<int32_t>(n), 1);
  return RET_STRING;
}

// A fetched text (data or data element) of `length` bytes as the string
// result, when length + 1 fits the free string space and the length is at
// most half of it; fetch writes it NUL-terminated into the buffer.
template <class Fetch>
int fetched_result(int32_t length, Fetch fetch, int k, int argc) {
  const int32_t left = vm_str_left();
  // With 1000 bytes left, a length of 500 passes and 501 gives the default. The sum is formed in
  // 64 bits so that a length of INT32_MAX cannot overflow. A negative length, which callers pass
  // for a missing node, returns here before fetch could run on a null node.
  if (length < 0 || static_cast<int64_t>(length) + 1 > left || length > left / 2) return default_result(k, argc);
  // The text is written directly into the free string space. cpu.str_top is only read here, so a
  // failed fetch can go over to the default without undoing anything.
  char* at = cpu.str_top;
  if (fetch(at, length + 1) < 0) return default_result(k, argc);
  return bi_result_finish(at, length, 1);
}

// Argument 0 must be a based string variable: the variable, else null.
Symbol* based_arg() {
  // The variable must be based, a string and not an array. Otherwise the result is null, which
  // each of the alloc built-ins answers with -1 before it looks at the node.
  Symbol* var = vm_arg(0);
  if (!(var->flags & BASED) || (var->flags & ARRAY) || !(var->flags & STRING)) return nullptr;
  return var;
}

// The memory of a based variable sized to exactly n bytes (no terminator):
// its storage, or null after "XML: Out of memory".
char* size_based(Symbol* var, int32_t n) {
  if (n < 0) n = 0;
  char* p = var->v.p;
  // The present size is the distance from start to end; -1 stands for no storage or bounds that
  // make no sense, and so never equals a requested n.
  const int64_t now = p != nullptr && var->end >= p ? var->end - p : -1;
  // Despite the name, this is also true when the storage shrinks. It must be worked out before the
  // pointer and the bounds are replaced below.
  const bool regrown = p != nullptr && (var->flags & TABLE) && now != n;
  if (p == nullptr || !(var->flags & TABLE)) {
    // Without the TABLE flag the present pointer is not storage that may be resized here, so new
    // memory is taken from the process's pool and the old pointer is merely replaced. At least one
    // byte is requested, so that n of 0 still yields an address.
    p = static_cast<char*>(mal_allocater(std::max(n, 1), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO,
                                         cpu.proc != nullptr ? cpu.proc->pool : 0, nullptr));
  } else if (now != n) {
    // Variables laid over the storage that may move keep a copy of it.
    mem_share_storage_gone(p, var->end, var);
    // This is reached only when the size differs; storage that already has n bytes is kept in
    // place and reused.
    p = static_cast<char*>(mal_realloc(p, std::max(n, 1)));
  }
  if (p == nullptr) {
    mul_kvs_error("XML: Out of memory");
    return nullptr;
  }
  // The old bounds are saved before var is overwritten, because the sharing calls below need them
  // to find what was laid over the former storage.
  const char* old_start = var->v.p;
  const char* old_end = var->end;
  var->v.p = p;
  sym_reshaped(var);
  // The end is set to exactly n bytes past the start. For n of 0 it equals the start, although one
  // byte was allocated, and the next call then computes a present size of 0.
  var->end = p + n;
  var->length = n;
  var->flags |= TABLE;
  mem_share_follow(var, old_start, old_end);
  exec_shared_data_changed(var);
  // A move is reported only for owned storage that was resized. A first allocation or an unchanged
  // size replaced no such block.
  if (regrown) exec_shared_block_moved(old_start, old_end, var);
  return p;
}

// The text into the based variable's memory sized to it: 0, or -1.
int store_based(Symbol* var, const char* text, int32_t n) {
  if (n < 0) n = 0;
  char* p = size_based(var, n);
  if (p == nullptr) return -1;
  if (n > 0) std::memmove(p, text, static_cast<size_t>(n));
  return 0;
}

// Stores the looked-up text, else the default (argument k) or "".
int alloc_result(Symbol* var, const char* text, int32_t n, int k, int argc) {
  // Null means that the lookup found nothing, in which case n is ignored. An empty text that was
  // found is not null and is stored as it is, without using the default.
  if (text == nullptr) {
    char* d = nullptr;
    int32_t dn = 0;
    if (argc > k && get_sval(vm_arg(k), &d, &dn, 1) == 0 && d != nullptr)
      dn = static_cast<int32_t>(strnlen(d, static_cast<size_t>(std::max(dn, 0))));
    else
      d = nullptr, dn = 0;
    // Storing the default returns 0 just like storing a found text; -1 means that no memory could
    // be had. The program cannot tell the two successes apart by the result.
    return long_result(store_based(var, d != nullptr ? d : "", dn));
  }
  return long_result(store_based(var, text, n));
}

// A name copied out of the tree into a string variable: cut to 511 bytes.
int name_into(Symbol* var, const char* name, XmlNode* node) {
  // A missing name or a null node returns 0 and leaves the variable as it was.
  if (name == nullptr) return long_result(0);
  char buf[NAME_SIZE];
  std::snprintf(buf, sizeof buf, "%s", name);
  put_sval(var, buf, -1);
  return node_result(node);
}

// ---- Writing and reading ----------------------------------------------------

int write_stream(int argc, int indent) {
  int error = 0;
  AlStream* stream = sioStreamPointerFromSymbol(vm_arg(0), 1, SIO_FILE | SIO_PIPE | SIO_ARRAY, &error);
  XmlNode *first, *last;
  // The stream is tested before the nodes, so a call with both wrong returns -1, not -2. Past
  // these tests the result is the writer's own.
  if (stream == nullptr) return long_result(-1);
  if (!list_args(1, argc, &first, &last)) return long_result(-2);
  return long_result(xmlWrite(stream, first, last, indent));
}
int xml_write(int argc) { return write_stream(argc, 0); }
int xml_write_pretty(int argc) { return write_stream(argc, 1); }

int write_string(int argc, int indent) {
  Symbol* var = vm_arg(0);
  char* at = nullptr;
  int32_t size = 0;
  // The document is written straight into the variable's memory, so a string variable with an
  // address and room for at least one byte is required.
  if (!(var->flags & STRING) || get_adrs_and_size(var, &at, &size) < 0 || at == nullptr || size <= 0)
    return long_result(-1);
  XmlNode *first, *last;
  if (!list_args(1, argc, &first, &last)) return long_result(-2);
  const int32_t n = xmlWriteBuffer(at, size, first, last, indent);
  // The end of the text in the variable is adjusted only after a successful write; an error result
  // skips this step.
  if (n >= 0) handle_end_after_copy(var, n);
  return long_result(n);
}
int xml_write_to_string(int argc) { return write_string(argc, 0); }
int xml_write_pretty_to_string(int argc) { return write_string(argc, 1); }

// The length of the written document, or negative.
int32_t written_length(XmlNode* first, XmlNode* last, int indent) {
  // A null buffer of size 0 makes this a measuring pass. alloc_string relies on it to learn the
  // size before it allocates.
  return xmlWriteBufferExt(nullptr, 0, first, last, indent);
}

int string_length(int argc, int indent) {
  XmlNode *first, *last;
  if (!list_args(0, argc, &first, &last)) return long_result(-2);
  return long_result(written_length(first, last, indent));
}
int xml_get_string_length(int argc) { return string_length(argc, 0); }
int xml_get_pretty_string_length(int argc) { return string_length(argc, 1); }

int string_result(int argc, int indent) {
  XmlNode *first, *last;
  // About half of the free string space may be used: 1001 bytes left give a capacity of 500. With
  // 2 or fewer left the capacity is 0 or negative, and the result is the empty text.
  const int32_t capacity = (vm_str_left() - 1) / 2;
  if (capacity <= 0 || !list_args(0, argc, &first, &last)) return default_result(0, 0);
  char* at = cpu.str_top;
  const int32_t n = xmlWriteBufferExt(at, capacity, first, last, indent);
  // A document that does not fit gives the empty text, never a part of the document.
  if (n < 0 || n > capacity) return default_result(0, 0);
  return bi_result_finish(at, n, 0);
}
int xml_string(int argc) { return string_result(argc, 0); }
int xml_pretty_string(int argc) { return string_result(argc, 1); }

// The document is produced twice: once to measure it, then into memory of exactly that size. Both
// passes must use the same list and the same indent, or the lengths would differ.
int alloc_string(int argc, int indent) {
  Symbol* var = based_arg();
  if (var == nullptr) return long_result(-1);
  XmlNode *first, *last;
  // A list that names no node is treated like a document that cannot be measured: the variable is
  // emptied and the result is 0, unlike the -2 of the other writing forms.
  int32_t n = list_args(1, argc, &first, &last) ? written_length(first, last, indent) : -1;
  if (n < 0) return long_result(store_based(var, "", 0));
  char* p = size_based(var, n);
  if (p == nullptr) return long_result(-1);
  // The buffer has no spare byte for a terminator. If the second pass does not return exactly the
  // measured length, the variable is emptied so that it does not keep a partial document.
  if (n > 0 && xmlWriteBuffer(p, n, first, last, indent) != n) return long_result(store_based(var, "", 0));
  return long_result(0);
}
int xml_alloc_string(int argc) { return alloc_string(argc, 0); }
int xml_alloc_pretty_string(int argc) { return alloc_string(argc, 1); }

int space_mode(int argc) {
  const int32_t mode = argc > 2 ? get_lval(vm_arg(2)) : 0;
  // A mode outside 0 to 2 is taken as 0 without a message; 3 and -1 both end up as 0.
  return mode >= 0 && mode <= 2 ? mode : 0;
}

int read_result(XmlNode* node, const char* error) {
  // Argument 1 is written only on failure. After a successful read it still holds what it held
  // before, so the program must test the returned handle, not the text.
  if (node == nullptr) put_sval(vm_arg(1), error, -1);
  return node_result(node);
}

int xml_read(int argc) {
  char error[XML_ERROR_TEXT_SIZE] = "";
  int err = 0;
  AlStream* stream = sioStreamPointerFromSymbol(vm_arg(0), 0, SIO_FILE | SIO_PIPE | SIO_ARRAY, &err);
  XmlContext* c = context();
  if (stream == nullptr) {
    std::snprintf(error, sizeof error, "stream %d cannot be read", static_cast<int>(get_lval(vm_arg(0))));
    return read_result(nullptr, error);
  }
  if (c == nullptr) return read_result(nullptr, "no XML context");
  // The reader fills error while the arguments are being evaluated. read_result gets the array's
  // address, so it sees the finished text whichever argument is evaluated first.
  return read_result(xmlReadExt(stream, error, space_mode(argc), c), error);
}

int xml_read_from_string(int argc) {
  char error[XML_ERROR_TEXT_SIZE] = "";
  char* at = nullptr;
  int32_t size = 0;
  Symbol* source = vm_arg(0);
  // A string variable is read from its own memory. Anything else, or a variable whose address
  // cannot be had, goes through get_sval, and if that fails too the source counts as empty.
  if (!(source->flags & STRING) || get_adrs_and_size(source, &at, &size) < 0 || at == nullptr) {
    if (get_sval(source, &at, &size, 1) < 0 || at == nullptr) size = 0;
  }
  // The source ends at the first NUL, and then trailing blanks, tabs and line ends are dropped. An
  // 80-byte variable holding "<a/>" and a newline gives 5, then 4.
  int32_t n = size > 0 ? static_cast<int32_t>(strnlen(at, static_cast<size_t>(size))) : 0;
  while (n > 0 && (at[n - 1] == ' ' || at[n - 1] == '\t' || at[n - 1] == '\n' || at[n - 1] == '\r')) --n;
  XmlContext* c = context();
  if (c == nullptr) return read_result(nullptr, "no XML context");
  return read_result(xmlReadBufferExt(at, n, error, space_mode(argc), c), error);
}

int xml_contains_valid_characters_only(int) {
  const char* text = text_arg(0);
  // A null text, meaning that the scratch buffer could not grow, also answers 0, the same as a
  // text with invalid characters.
  return long_result(text != nullptr && xmlContainsValidVssCharactersOnly(text) ? 1 : 0);
}

// ---- New nodes and data elements ---------------------------------------------

// An optional parent argument: true with null when absent or 0; false when
// it names no live node.
bool parent_arg(int k, int argc, XmlNode** parent) {
  *parent = nullptr;
  // Absent or 0 is a valid answer with a null parent, so callers test the returned value and not
  // the pointer.
  if (argc <= k || get_lval(vm_arg(k)) == 0) return true;
  *parent = node_arg(k);
  return *parent != nullptr;
}

int xml_new_node(int argc) {
  char name[NAME_SIZE];
  name_arg(0, name);
  const int32_t type = argc > 1 ? get_lval(vm_arg(1)) : XML_TYPE_ELEMENT;
  XmlNode* parent;
  XmlContext* c = context();
  // A type out of range returns before parent_arg runs, while parent is still unset; once all the
  // tests have passed, parent has been set.
  if (type < XML_TYPE_DATA || type > XML_TYPE_PI || !parent_arg(2, argc, &parent) || c == nullptr)
    return long_result(0);
  check_text(name, "node name", "xmlNewNode");
  return node_result(xmlNewNode(name, parent, c, type));
}

int xml_new_data_element(int argc) {
  char name[NAME_SIZE];
  name_arg(0, name);
  // The data stays in the shared scratch buffer until the tree operation has taken it, so nothing
  // in between may call scratch. The name has an array of its own for this reason.
  const char* data = text_arg(1);
  XmlNode* parent;
  XmlContext* c = context();
  if (data == nullptr || !parent_arg(2, argc, &parent) || c == nullptr) return long_result(0);
  check_text(name, "data element name", "xmlNewDataElement");
  check_text(data, "data element data", "xmlNewDataElement");
  return node_result(xmlNewDataElement(name, data, parent, c));
}

int xml_rewrite_data_element(int) {
  XmlNode* node = node_arg(0);
  char name[NAME_SIZE];
  name_arg(1, name);
  const char* data = text_arg(2);
  XmlContext* c = context();
  if (node == nullptr || data == nullptr || c == nullptr) return long_result(0);
  check_text(name, "data element name", "xmlRewriteDataElement");
  check_text(data, "data element data", "xmlRewriteDataElement");
  // The tree operation reports success as 0. The program then gets its own node's handle back, and
  // 0 on failure.
  return node_result(xmlRewriteDataElement(node, name, data, c) == 0 ? node : nullptr);
}

int xml_get_data_element(int) {
  XmlNode* node = node_arg(0);
  char name[NAME_SIZE];
  name_arg(1, name);
  Symbol* var = vm_arg(2);
  // Asking for the length first tells whether the node has such an element, before any buffer is
  // taken. If not, the variable stays unchanged.
  if (node == nullptr || xmlGetDataElementLength(node, name) < 0) return long_result(0);
  const int32_t size = std::max(sym_size(var), 0);
  // The fetch is limited to the variable's size plus a terminator: a 20-byte variable asks for 21
  // bytes. A negative size is taken as 0 first.
  char* buf = scratch(static_cast<int64_t>(size) + 1);
  if (buf == nullptr || xmlGetDataElement(node, name, buf, size + 1) < 0) return long_result(0);
  put_sval(var, buf, -1);
  return node_result(node);
}

int xml_get_data_element_length(int) {
  XmlNode* node = node_arg(0);
  char name[NAME_SIZE];
  name_arg(1, name);
  return long_result(node != nullptr ? xmlGetDataElementLength(node, name) : -1);
}

int xml_data_element_string(int argc) {
  XmlNode* node = node_arg(0);
  char name[NAME_SIZE];
  name_arg(1, name);
  // The length of -1 for a null node keeps fetched_result from ever calling the lambda, which
  // would otherwise use that null node.
  const int32_t length = node != nullptr ? xmlGetDataElementLength(node, name) : -1;
  return fetched_result(
      length, [&](char* at, int32_t size) { return xmlGetDataElement(node, name, at, size); }, 2, argc);
}

// The data of a data element or of a node fetched into the scratch buffer
// (length plus one), for the based-variable forms: the text or null.
template <class Fetch>
const char* fetch_to_scratch(int32_t length, Fetch fetch) {
  // A negative length returns before fetch is called, which protects the lambdas from a null node.
  // The returned text lies in the scratch buffer and must be stored before that is used again.
  if (length < 0) return nullptr;
  char* buf = scratch(static_cast<int64_t>(length) + 1);
  if (buf == nullptr || fetch(buf, length + 1) < 0) return nullptr;
  return buf;
}

int xml_alloc_data_element(int argc) {
  Symbol* var = based_arg();
  if (var == nullptr) return long_result(-1);
  XmlNode* node = node_arg(1);
  char name[NAME_SIZE];
  name_arg(2, name);
  const int32_t length = node != nullptr ? xmlGetDataElementLength(node, name) : -1;
  const char* text =
      fetch_to_scratch(length, [&](char* at, int32_t size) { return xmlGetDataElement(node, name, at, size); });
  return alloc_result(var, text, length, 3, argc);
}

// ---- Names, data and attributes ----------------------------------------------

int xml_set_name(int) {
  XmlNode* node = node_arg(0);
  char name[NAME_SIZE];
  name_arg(1, name);
  XmlContext* c = context();
  if (node == nullptr || c == nullptr) return long_result(0);
  check_text(name, "node name", "xmlSetName");
  return node_result(xmlSetName(node, name, c) == 0 ? node : nullptr);
}

int xml_set_data(int) {
  XmlNode* node = node_arg(0);
  const char* data = text_arg(1);
  XmlContext* c = context();
  if (node == nullptr || data == nullptr || c == nullptr) return long_result(0);
  return node_result(xmlSetData(node, data, c) == 0 ? node : nullptr);
}

int xml_set_attribute(int) {
  XmlNode* node = node_arg(0);
  char name[NAME_SIZE], value[NAME_SIZE];
  name_arg(1, name);
  name_arg(2, value);
  XmlContext* c = context();
  if (node == nullptr || c == nullptr) return long_result(0);
  check_text(name, "attribute name", "xmlSetAttribute");
  check_text(value, "attribute value", "xmlSetAttribute");
  return node_result(xmlSetAttribute(node, name, value, c) == 0 ? node : nullptr);
}

int xml_delete_attribute(int) {
  XmlNode* node = node_arg(0);
  char name[NAME_SIZE];
  name_arg(1, name);
  // Only element nodes are accepted; a node of another type gives 0, just as a null node does.
  if (node == nullptr || xmlGetType(node) != XML_TYPE_ELEMENT) return long_result(0);
  // An attribute that is not there counts as deleted: the node's handle is returned and the tree
  // is not touched.
  if (xmlGetAttributeValue(node, name) == nullptr) return node_result(node);
  return node_result(xmlDeleteAttribute(node, name, context()) == 0 ? node : nullptr);
}

int xml_get_name(int) {
  XmlNode* node = node_arg(0);
  return name_into(vm_arg(1), node != nullptr ? xmlGetNameValue(node) : nullptr, node);
}

int xml_get_name_length(int) {
  XmlNode* node = node_arg(0);
  const char* name = node != nullptr ? xmlGetNameValue(node) : nullptr;
  // -1 means no node or no name, so 0 remains free for a name that is really empty.
  return long_result(name != nullptr ? static_cast<int32_t>(std::strlen(name)) : -1);
}

int xml_name_string(int argc) {
  XmlNode* node = node_arg(0);
  return tree_text_result(node != nullptr ? xmlGetNameValue(node) : nullptr, 1, argc);
}

int xml_alloc_name(int argc) {
  Symbol* var = based_arg();
  if (var == nullptr) return long_result(-1);
  XmlNode* node = node_arg(1);
  const char* name = node != nullptr ? xmlGetNameValue(node) : nullptr;
  return alloc_result(var, name, name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0, 2, argc);
}

int xml_get_data(int) {
  XmlNode* node = node_arg(0);
  Symbol* var = vm_arg(1);
  if (node == nullptr || xmlGetDataLength(node) < 0) return long_result(0);
  const int32_t size = std::max(sym_size(var), 0);
  // As with data elements, the destination's size and not the length of the data sets the limit of
  // the fetch.
  char* buf = scratch(static_cast<int64_t>(size) + 1);
  if (buf == nullptr || xmlGetData(node, buf, size + 1) < 0) return long_result(0);
  put_sval(var, buf, -1);
  return node_result(node);
}

int xml_get_data_length(int) {
  XmlNode* node = node_arg(0);
  return long_result(node != nullptr ? xmlGetDataLength(node) : -1);
}

int xml_data_string(int argc) {
  XmlNode* node = node_arg(0);
  // A null node becomes -1, which leads to the default in argument 1, or to the empty text without
  // one.
  const int32_t length = node != nullptr ? xmlGetDataLength(node) : -1;
  return fetched_result(length, [&](char* at, int32_t size) { return xmlGetData(node, at, size); }, 1, argc);
}

int xml_alloc_data(int argc) {
  Symbol* var = based_arg();
  if (var == nullptr) return long_result(-1);
  XmlNode* node = node_arg(1);
  const int32_t length = node != nullptr ? xmlGetDataLength(node) : -1;
  // The fetched text goes through the scratch buffer because the variable's memory is sized only
  // afterwards, in alloc_result.
  const char* text = fetch_to_scratch(length, [&](char* at, int32_t size) { return xmlGetData(node, at, size); });
  return alloc_result(var, text, length, 2, argc);
}

// The local name serves only for the lookup. The returned text is the tree's own, not a copy, so
// callers copy it out before anything changes the node.
const char* attribute_of(XmlNode* node, int k) {
  char name[NAME_SIZE];
  name_arg(k, name);
  return node != nullptr ? xmlGetAttributeValue(node, name) : nullptr;
}

int xml_get_attribute(int) {
  XmlNode* node = node_arg(0);
  return name_into(vm_arg(2), attribute_of(node, 1), node);
}

int xml_get_attribute_length(int) {
  const char* value = attribute_of(node_arg(0), 1);
  return long_result(value != nullptr ? static_cast<int32_t>(std::strlen(value)) : -1);
}

int xml_attribute_string(int argc) { return tree_text_result(attribute_of(node_arg(0), 1), 2, argc); }

int xml_alloc_attribute(int argc) {
  Symbol* var = based_arg();
  if (var == nullptr) return long_result(-1);
  const char* value = attribute_of(node_arg(1), 2);
  // The length of 0 for a missing value is only a filler; alloc_result sees the null text and uses
  // the default in argument 3.
  return alloc_result(var, value, value != nullptr ? static_cast<int32_t>(std::strlen(value)) : 0, 3, argc);
}

// Attribute names by index: 1 the first; an index below 1 names the first.
const char* attribute_name_of(XmlNode* node, int k) {
  // Indexes of 0 and -3 both become 1. Callers treat a null name as not found: 0 from the copying
  // form, -1 from the length form, the default from the others.
  const int32_t index = std::max(get_lval(vm_arg(k)), 1);
  return node != nullptr ? xmlGetAttributeNameValue(node, index) : nullptr;
}

int xml_get_attribute_name(int) {
  XmlNode* node = node_arg(0);
  return name_into(vm_arg(2), attribute_name_of(node, 1), node);
}

int xml_get_attribute_name_length(int) {
  const char* name = attribute_name_of(node_arg(0), 1);
  return long_result(name != nullptr ? static_cast<int32_t>(std::strlen(name)) : -1);
}

int xml_attribute_name_string(int argc) { return tree_text_result(attribute_name_of(node_arg(0), 1), 2, argc); }

int xml_alloc_attribute_name(int argc) {
  Symbol* var = based_arg();
  if (var == nullptr) return long_result(-1);
  const char* name = attribute_name_of(node_arg(1), 2);
  return alloc_result(var, name, name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0, 3, argc);
}

}  // namespace

// The macro supplies the comma after each row, which is why the rows below stand without
// separators. It is undefined again after the table.
#define XML_ROW(name, fn) {name, fn},
// Each row ties a built-in's name to its handler; the names ending in $ return a string, the
// others a long. Handlers compare only optional arguments with argc and read the required ones
// directly, so those must be in their slots before the call.
const ExecBuiltin xml_builtins_rows[] = {
    XML_ROW("xmlwrite", xml_write)
    XML_ROW("xmlwritepretty", xml_write_pretty)
    XML_ROW("xmlwritetostring", xml_write_to_string)
    XML_ROW("xmlwriteprettytostring", xml_write_pretty_to_string)
    XML_ROW("xmlgetstringlength", xml_get_string_length)
    XML_ROW("xmlgetprettystringlength", xml_get_pretty_string_length)
    XML_ROW("xmlstring$", xml_string)
    XML_ROW("xmlprettystring$", xml_pretty_string)
    XML_ROW("xmlallocstring", xml_alloc_string)
    XML_ROW("xmlallocprettystring", xml_alloc_pretty_string)
    XML_ROW("xmlread", xml_read)
    XML_ROW("xmlreadfromstring", xml_read_from_string)
    XML_ROW("xmlcontainsvalidcharactersonly", xml_contains_valid_characters_only)
    XML_ROW("xmlnewnode", xml_new_node)
    XML_ROW("xmlnewdataelement", xml_new_data_element)
    XML_ROW("xmlrewritedataelement", xml_rewrite_data_element)
    XML_ROW("xmlgetdataelement", xml_get_data_element)
    XML_ROW("xmlgetdataelementlength", xml_get_data_element_length)
    XML_ROW("xmldataelement$", xml_data_element_string)
    XML_ROW("xmlallocdataelement", xml_alloc_data_element)
    XML_ROW("xmlsetname", xml_set_name)
    XML_ROW("xmlsetdata", xml_set_data)
    XML_ROW("xmlsetattribute", xml_set_attribute)
    XML_ROW("xmldeleteattribute", xml_delete_attribute)
    XML_ROW("xmlgetname", xml_get_name)
    XML_ROW("xmlgetnamelength", xml_get_name_length)
    XML_ROW("xmlname$", xml_name_string)
    XML_ROW("xmlallocname", xml_alloc_name)
    XML_ROW("xmlgetdata", xml_get_data)
    XML_ROW("xmlgetdatalength", xml_get_data_length)
    XML_ROW("xmldata$", xml_data_string)
    XML_ROW("xmlallocdata", xml_alloc_data)
    XML_ROW("xmlgetattribute", xml_get_attribute)
    XML_ROW("xmlgetattributelength", xml_get_attribute_length)
    XML_ROW("xmlattribute$", xml_attribute_string)
    XML_ROW("xmlallocattribute", xml_alloc_attribute)
    XML_ROW("xmlgetattributename", xml_get_attribute_name)
    XML_ROW("xmlgetattributenamelength", xml_get_attribute_name_length)
    XML_ROW("xmlattributename$", xml_attribute_name_string)
    XML_ROW("xmlallocattributename", xml_alloc_attribute_name)
};
// A const at namespace scope is normally private to its source file. The extern declaration in the
// header makes this table visible to others, while the row array stays private.
const ExecBuiltinTable xml_builtins = xml_builtins_rows;
#undef XML_ROW
