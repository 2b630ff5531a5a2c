// XML log listeners: one record per watched process in a module-wide list
// (newest first). Entries are data elements of the watched process's XML
// context, so they go with that process; the installer reads copies made in
// its own context. An installer's end removes its listeners.
#include "logic/mir/mir/builtins/bi_xmllog.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "logic/lib/xml/xml.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/builtins/bi_xml_int.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "logic/mir/mir/vm/vm_value.h"

namespace {

struct Listener {
  int32_t watched;    // the process whose messages are collected
  int32_t installer;  // the process that installed the listener
  int32_t block;      // block number: up by one whenever an empty log gains an entry
  int32_t message;    // message number within the block
  XmlNode* first;     // first entry (a sibling list in the watched context), or null
  Listener* next;
};

Listener* g_listeners = nullptr;

Listener* find(int32_t watched) {
  for (Listener* l = g_listeners; l != nullptr; l = l->next)
    if (l->watched == watched) return l;
  return nullptr;
}

// The process of an id: the calling process itself or one of the table.
proces_header* process_of(int32_t pid) {
  if (cpu.proc != nullptr && cpu.proc->pid == pid) return cpu.proc;
  return get_process(pid);
}

// The entries of a log, when they still live in the watched context.
XmlNode* entries(Listener* l) {
  if (l->first != nullptr && !xmlValidNode(l->first)) l->first = nullptr;
  return l->first;
}

// Deletes the entries from the watched process's context (when it exists).
void delete_entries(Listener* l) {
  XmlNode* first = entries(l);
  l->first = nullptr;
  if (first == nullptr) return;
  proces_header* watched = process_of(l->watched);
  if (watched != nullptr && watched->xml_context != nullptr) xmlDeleteList(first, nullptr, watched->xml_context);
}

void remove(Listener* victim) {
  for (Listener** at = &g_listeners; *at != nullptr; at = &(*at)->next) {
    if (*at != victim) continue;
    *at = victim->next;
    delete_entries(victim);
    delete victim;
    return;
  }
}

int xml_install_log_listener(int) {
  const int32_t pid = get_lval(vm_arg(0));
  int32_t result = 0;
  if (find(pid) == nullptr) {
    auto* l = new (std::nothrow) Listener{pid, cpu.proc != nullptr ? cpu.proc->pid : 0, 0, 0, nullptr, g_listeners};
    if (l != nullptr) {
      g_listeners = l;
      proc_add_end_hook(xml_end_process);  // the installer's end removes it
    } else {
      result = -1;
    }
  }
  ret_lval(result);
  return RET_LONG;
}

int xml_deinstall_log_listener(int) {
  if (Listener* l = find(get_lval(vm_arg(0)))) remove(l);
  return RET_NONE;
}

int xml_put_string_to_log(int) {
  proces_header* watched = process_of(get_lval(vm_arg(0)));
  char text[1024];
  if (_get_sval(vm_arg(1), text, sizeof text, SVAL_NOWARN) < 0) text[0] = '\0';
  if (watched != nullptr) xlPutStrToLog(watched, text);
  return RET_NONE;
}

int xml_get_log(int) {
  Listener* l = find(get_lval(vm_arg(0)));
  XmlNode* first = l != nullptr ? entries(l) : nullptr;
  XmlContext* c = bixml::context();
  ret_lval(first != nullptr && c != nullptr ? bixml::handle_of(xmlDupList(first, nullptr, c)) : 0);
  return RET_LONG;
}

int xml_cleanup_log(int) {
  const int32_t pid = get_lval(vm_arg(0));
  Listener* l = find(pid);
  if (l != nullptr && process_of(pid) != nullptr) delete_entries(l);
  return RET_NONE;
}

}  // namespace

XmlNode* xlPutStrToLog(proces_header* proc, const char* text) {
  if (proc == nullptr || text == nullptr) return nullptr;
  Listener* l = find(proc->pid);
  if (l == nullptr) return nullptr;
  XmlContext* c = xml_process_context(proc);
  if (c == nullptr) return nullptr;
  XmlNode* first = entries(l);
  const int32_t block = first == nullptr ? l->block + 1 : l->block;
  const int32_t message = first == nullptr ? 1 : l->message + 1;
  char name[64];
  std::snprintf(name, sizeof name, "mesg(%d.%d)", static_cast<int>(block), static_cast<int>(message));
  XmlNode* entry = xmlNewDataElement(name, text, nullptr, c);
  if (entry == nullptr) return nullptr;
  if (first != nullptr && xmlMoveListAndAppend(entry, entry, first) == nullptr) {
    xmlDeleteList(entry, entry, c);
    return nullptr;
  }
  if (first == nullptr) l->first = entry;
  l->block = block;
  l->message = message;
  return entry;
}

void xl_log_hook(proces_header* proc, const char* text) { xlPutStrToLog(proc, text); }

void xlDeinstallLogListenersInstalledBy(int32_t pid) {
  for (Listener* l = g_listeners; l != nullptr;) {
    Listener* next = l->next;
    if (l->installer == pid) remove(l);
    l = next;
  }
}

void xl_forget_logs_of(int32_t pid) {
  for (Listener* l = g_listeners; l != nullptr; l = l->next)
    if (l->watched == pid) l->first = nullptr;
}

int xl_listener_count() {
  int n = 0;
  for (Listener* l = g_listeners; l != nullptr; l = l->next) ++n;
  return n;
}

const ExecBuiltin xmllog_builtins_rows[] = {
    {"xmlinstallloglistener", xml_install_log_listener},
    {"xmldeinstallloglistener", xml_deinstall_log_listener},
    {"xmlputstringtolog", xml_put_string_to_log},
    {"xmlgetlog", xml_get_log},
    {"xmlcleanuplog", xml_cleanup_log},
};
const ExecBuiltinTable xmllog_builtins = xmllog_builtins_rows;
