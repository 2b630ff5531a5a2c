// XML document built-ins, second half: navigation from a node, moving,
// deleting and copying node lists (also into another process's context),
// searching, and the obsolete "xml." names, which only refuse the call.
#include <cstdint>

#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/builtins/bi_xml_int.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

using namespace bixml;

// ---- Navigation ------------------------------------------------------------------

int xml_get_type(int) { return long_result(xmlGetType(node_arg(0))); }

// One body serves the five navigation built-ins. The library function is a template argument, so
// each instantiation keeps the plain int(int) form the table rows need. Step is called only with a
// non-null node; without one, the null goes through node_result just as a missing parent or
// sibling does.
template <XmlNode* (*Step)(XmlNode*)>
int step(int) {
  XmlNode* node = node_arg(0);
  return node_result(node != nullptr ? Step(node) : nullptr);
}

template <int32_t (*Count)(XmlNode*)>
int count(int) {
  XmlNode* node = node_arg(0);
  const int32_t n = node != nullptr ? Count(node) : 0;
  // A negative count is turned into 0, so the caller gets 0 alike for a null node, a failed count
  // and a node that has none: -1 becomes 0, 3 stays 3.
  return long_result(n > 0 ? n : 0);
}

// ---- Moving, deleting, copying -------------------------------------------------

int xml_unlink(int argc) {
  XmlNode *first, *last;
  // The first argument of list_args is the position where the node list starts: 0 here, 1 in the
  // functions that take a reference node, name or process id first. The two pointers are
  // uninitialized until it succeeds, so they must not be read after a false return.
  if (!list_args(0, argc, &first, &last)) return long_result(0);
  return node_result(xmlMoveList(first, last));
}

// Returns a status, not a node: 0 for success and -1 for a bad list or any non-zero library
// result. A caller testing for 0 as failure, as with xml_unlink, would read this one backwards.
int xml_delete(int argc) {
  XmlNode *first, *last;
  if (!list_args(0, argc, &first, &last)) return long_result(-1);
  return long_result(xmlDeleteList(first, last, context()) == 0 ? 0 : -1);
}

// The program passes the reference node first and the list after it, while the library wants the
// reference last: arguments (ref, first, last) become Move(first, last, ref).
template <XmlNode* (*Move)(XmlNode*, XmlNode*, XmlNode*)>
int move(int argc) {
  XmlNode* ref = node_arg(0);
  XmlNode *first, *last;
  if (ref == nullptr || !list_args(1, argc, &first, &last)) return long_result(0);
  return node_result(Move(first, last, ref));
}

int xml_duplicate(int argc) {
  XmlNode *first, *last;
  XmlContext* c = context();
  if (c == nullptr || !list_args(0, argc, &first, &last)) return long_result(0);
  return node_result(xmlDupList(first, last, c));
}

// Works as xml_duplicate does, except that the context handed to xmlDupList belongs to the process
// named by argument 0, which shifts the list to argument 1.
int xml_duplicate_to_process(int argc) {
  const int32_t pid = get_lval(vm_arg(0));
  // The running process is used directly when the id is its own; get_process is asked only for
  // another id, or when no process is current.
  proces_header* target = cpu.proc != nullptr && cpu.proc->pid == pid ? cpu.proc : get_process(pid);
  XmlContext* c = xml_process_context(target);
  XmlNode *first, *last;
  if (c == nullptr || !list_args(1, argc, &first, &last)) return long_result(0);
  return node_result(xmlDupList(first, last, c));
}

// Same argument order as move, but the copies need a context to be made in, so a missing one gives
// 0 before the list arguments are read.
template <XmlNode* (*Dup)(XmlNode*, XmlNode*, XmlNode*, XmlContext*)>
int duplicate_and(int argc) {
  XmlNode* ref = node_arg(0);
  XmlNode *first, *last;
  XmlContext* c = context();
  if (c == nullptr || ref == nullptr || !list_args(1, argc, &first, &last)) return long_result(0);
  return node_result(Dup(first, last, ref, c));
}

// ---- Searching ----------------------------------------------------------------

int xml_find_first(int argc) {
  char name[NAME_SIZE];
  name_arg(0, name);
  XmlNode *first, *last;
  if (!list_args(1, argc, &first, &last)) return long_result(0);
  return node_result(xmlFindFirstInList(first, last, name));
}

int xml_find_first_match(int argc) {
  char pattern[NAME_SIZE];
  name_arg(0, pattern);
  XmlNode *first, *last;
  if (!list_args(1, argc, &first, &last)) return long_result(0);
  return node_result(xmlFindFirstMatchInList(first, last, pattern));
}

// Unlike the two searches above, this one hands a context to the library and so returns 0 when
// there is none.
int xml_find_match(int argc) {
  char pattern[NAME_SIZE];
  name_arg(0, pattern);
  XmlNode *first, *last;
  XmlContext* c = context();
  if (c == nullptr || !list_args(1, argc, &first, &last)) return long_result(0);
  return node_result(xmlFindMatchInList(first, last, pattern, c));
}

// Takes the start node, the name, the maximum and an optional fourth argument, a variable that
// receives the number found.
template <XmlNode* (*Find)(XmlNode*, const char*, int32_t, int32_t*, XmlContext*)>
int find_nodes(int argc) {
  XmlNode* node = node_arg(0);
  char name[NAME_SIZE];
  name_arg(1, name);
  const int32_t maximum = get_lval(vm_arg(2));
  XmlContext* c = context();
  int32_t found = 0;
  XmlNode* list = node != nullptr && c != nullptr ? Find(node, name, maximum, &found, c) : nullptr;
  // Find may have written a count before returning null; clearing it keeps the count in step with
  // the empty result.
  if (list == nullptr) found = 0;
  // The variable is also written when nothing was found or the node was null, so it does not keep
  // a value from an earlier call. With three arguments, position 3 is not touched.
  if (argc > 3) put_lval(vm_arg(3), found);
  return node_result(list);
}

// ---- Obsolete names ------------------------------------------------------------

int xml_old_function(int) {
  // The arguments are not looked at, so a call of any shape ends in this message and -1.
  vm_display(3, "%s", "Old style XML function not supported anymore");
  return long_result(-1);
}

}  // namespace

// The macro supplies the comma after each row, which is why the rows below have no separators.
#define XML_ROW(name, fn) {name, fn},
// The template parameter types reject a library function of the wrong shape, but functions of one
// shape can be swapped unnoticed: move<xmlMoveListAndAdd> in the "xmlappend" row would still
// compile.
const ExecBuiltin xml_tree_builtins_rows[] = {
    XML_ROW("xmlgettype", xml_get_type)
    XML_ROW("xmlgetparent", step<xmlGetParent>)
    XML_ROW("xmlgetfirstchild", step<xmlGetFChild>)
    XML_ROW("xmlgetlastchild", step<xmlGetLChild>)
    XML_ROW("xmlgetrightsibling", step<xmlGetRSib>)
    XML_ROW("xmlgetleftsibling", step<xmlGetLSib>)
    XML_ROW("xmlgetnumattributes", count<xmlGetNumAttributes>)
    XML_ROW("xmlgetnumchilds", count<xmlGetNumChilds>)
    XML_ROW("xmlgetnumsiblings", count<xmlGetNumSib>)
    XML_ROW("xmlgetnumrightsiblings", count<xmlGetNumRSib>)
    XML_ROW("xmlgetnumleftsiblings", count<xmlGetNumLSib>)
    XML_ROW("xmlunlink", xml_unlink)
    XML_ROW("xmldelete", xml_delete)
    XML_ROW("xmlinsert", move<xmlMoveListAndInsert>)
    XML_ROW("xmladd", move<xmlMoveListAndAdd>)
    XML_ROW("xmlappend", move<xmlMoveListAndAppend>)
    XML_ROW("xmlinsertinchilds", move<xmlMoveListAndInsertInChildList>)
    XML_ROW("xmlappendtochilds", move<xmlMoveListAndAppendToChildList>)
    XML_ROW("xmlduplicate", xml_duplicate)
    XML_ROW("xmlduplicatetoprocess", xml_duplicate_to_process)
    XML_ROW("xmlduplicateandinsert", duplicate_and<xmlDupListAndInsert>)
    XML_ROW("xmlduplicateandadd", duplicate_and<xmlDupListAndAdd>)
    XML_ROW("xmlduplicateandappend", duplicate_and<xmlDupListAndAppend>)
    XML_ROW("xmlduplicateandinsertinchilds", duplicate_and<xmlDupListAndInsertInChildList>)
    XML_ROW("xmlduplicateandappendtochilds", duplicate_and<xmlDupListAndAppendToChildList>)
    XML_ROW("xmlfindfirst", xml_find_first)
    XML_ROW("xmlfindfirstmatch", xml_find_first_match)
    XML_ROW("xmlfindmatch", xml_find_match)
    XML_ROW("xmlfindnodes", find_nodes<xmlFindNodes>)
    XML_ROW("xmlfindsetofsiblingnodes", find_nodes<xmlFindSetOfSiblingNodes>)
    XML_ROW("xml.write", xml_old_function)
    XML_ROW("xml.read", xml_old_function)
    XML_ROW("xml.newnode", xml_old_function)
    XML_ROW("xml.unlinknode", xml_old_function)
    XML_ROW("xml.deletenode", xml_old_function)
    XML_ROW("xml.appendchildnode", xml_old_function)
    XML_ROW("xml.addnode", xml_old_function)
    XML_ROW("xml.insertnode", xml_old_function)
    XML_ROW("xml.duplicatenode", xml_old_function)
    XML_ROW("xml.setnodeproperties", xml_old_function)
    XML_ROW("xml.getnodeproperties", xml_old_function)
    XML_ROW("xml.deletenodeproperties", xml_old_function)
    XML_ROW("xml.findfirstnode", xml_old_function)
    XML_ROW("xml.findnodes", xml_old_function)
    XML_ROW("xml.findsetofsiblingnodes", xml_old_function)
};
const ExecBuiltinTable xml_tree_builtins = xml_tree_builtins_rows;
#undef XML_ROW
