// XML document built-ins: application programs build, read, change, search
// and write XML node trees of their process's XML context through handles
// (longs naming nodes); the older "xml." names only refuse the call.
#pragma once

#include <cstdint>
#include <string>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"

struct XmlContext;
struct XmlNode;
struct proces_header;

// The document built-ins: reading and writing, new nodes and data elements,
// names, data and attributes (bi_xml.cpp); navigation, moving, copying,
// searching and the 15 obsolete "xml." names (bi_xml_tree.cpp).
extern const ExecBuiltinTable xml_builtins;
extern const ExecBuiltinTable xml_tree_builtins;
// XML DLL method calls and signatures (bi_xmldll.cpp): xmlexecutedllmethod,
// xmldllsignature, xmlnodetosymbol.
extern const ExecBuiltinTable xmldll_builtins;
// One XML node's text converted by its data type dt (the "dt" codes of
// xmlGetDt) into target storage of element_size bytes as kind 1 (a long),
// 2 (a double) or 4 (a text, NUL-ended when shorter): above 0, or 0 with
// the reason in *error. Arrays (ndims above 0) are xmlnodetosymbol's.
int xdXmlNodeTo4GlData(XmlNode* node, int ndims, const int32_t* dims, int dt, void* target, int element_size,
                       int count, int kind, std::string* error);

// The XML debug word (option -dbgxml sets bit 1): while bit 1 is set the
// built-ins that take names and texts check them for characters that are not
// valid VSS text, report each such argument to the process's XML log and to
// the user, and carry on.
extern uint32_t xml_debug_level;

// The XML context of a process: made at first use from the process's pool;
// null for a null process, when memory runs out, or once the process is
// ending (no context is made for it any more).
XmlContext* xml_process_context(proces_header* proc);
// End of a process (an end hook, registered when the first context is
// made): removes the log listeners the process installed, forgets the logs
// kept in its context, and deletes the context with all its nodes; their
// handles are refused from then on.
void xml_end_process(proces_header* proc);
