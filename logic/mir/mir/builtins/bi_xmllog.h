// XML log listeners: a process asks that the messages the virtual machine
// reports for another process (or itself) be collected as numbered data
// elements "mesg(<block>.<message>)" kept in the watched process's XML
// context, and reads them as a copy, clears them, or removes the listener.
#pragma once

#include <cstdint>

#include "logic/mir/mir/builtins/bi_xml.h"
#include "logic/mir/mir/exec/exec_builtins.h"

struct XmlNode;
struct proces_header;

// xmlinstallloglistener, xmldeinstallloglistener, xmlputstringtolog,
// xmlgetlog, xmlcleanuplog.
extern const ExecBuiltinTable xmllog_builtins;

// Appends the text as the next entry of the process's log when it has a
// listener: the new entry, else null (no listener, no context, no memory).
XmlNode* xlPutStrToLog(proces_header* proc, const char* text);
// The same as a run-time error hook (MirHooks::xml_log).
void xl_log_hook(proces_header* proc, const char* text);
// Removes every listener the process installed (its end).
void xlDeinstallLogListenersInstalledBy(int32_t pid);
// The watched process's context goes away: its listeners' logs are empty
// from now on (their numbering goes on).
void xl_forget_logs_of(int32_t pid);
// Listeners in the module's list (tests: nothing is left behind).
int xl_listener_count();
