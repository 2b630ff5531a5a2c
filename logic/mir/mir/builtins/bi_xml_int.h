// Private to the XML built-in families: node handles of arguments, the
// calling process's context, name and text arguments, the -dbgxml check.
#pragma once

#include <cstdint>
#include <string>

#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace bixml {

// Names, attribute names and values, patterns: at most 511 bytes are used.
inline constexpr int NAME_SIZE = 512;

// The node of argument k: null for 0 or a handle that names no live node.
XmlNode* node_arg(int k);
// The text of a node (an element's data), whole.
std::string node_text(XmlNode* node);
// The handle of a node as a long (0 for null).
int32_t handle_of(XmlNode* node);
// A long result, and a node's handle as the result.
inline int long_result(int32_t value) {
  ret_lval(value);
  return RET_LONG;
}
inline int node_result(XmlNode* node) { return long_result(handle_of(node)); }
// The calling process's context (made at first use), or null.
XmlContext* context();
// Argument k as a name into buf, cut silently to 511 bytes.
void name_arg(int k, char (&buf)[NAME_SIZE]);
// Argument k as a NUL-terminated text in the module's scratch buffer (grown,
// never shrunk, to the argument's size plus one); null when it cannot grow.
const char* text_arg(int k);
// A list first [, last] from arguments k and k+1: false when first names no
// node, or a last given (non-zero) names none; a missing last is first.
bool list_args(int k, int argc, XmlNode** first, XmlNode** last);
// Under -dbgxml: a text with a character that is not valid VSS text is
// reported as "incorrect VSS string passed as <role> to kshell function
// <function>." to the process's XML log and to the user.
void check_text(const char* text, const char* role, const char* function);

}  // namespace bixml
