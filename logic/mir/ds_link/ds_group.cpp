// Process groups, the event queues of groups and processes, the pool of
// event elements and the taking, peeking and counting of events.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "logic/mir/ds_link/ds_finput.h"
#include "logic/mir/ds_link/ds_gfx.h"
#include "logic/mir/ds_link/ds_link.h"
#include "logic/mir/mir/vm/vm_hooks.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/prof/prof.h"
#include "logic/mir/mir/vm/vm_process.h"
#include "ui/lib/ds_1/ds.h"

namespace {
const char* const ds_source_file = "logic/mir/ds_link/ds_group.cpp";

// What the link keeps for one process: its own event queue and the group
// its debugger records.
struct ProcLink {
  int32_t pid;
  ProcLink* next;
  ProcLink* prev;
  DsLinkedList* queue;
  // 0 means that no group is recorded; group_id_of and ds_activate_group depend on that.
  int32_t debugger_group;
  int32_t socket_events;  // socket readiness comes as events
  int32_t debugger_window;  // the debugger's main window of its own
};

// Both tables are made on first use, by group_table and link_of, so code that reads them directly
// has to allow for null.
DsHashTable* groups = nullptr;
DsHashTable* links = nullptr;

// Elements come from this array while the free list lasts and from malloc afterwards, so a burst
// of events can exceed the pool.
DsEventElement pool[DS_EVENT_ELEMENTS];
DsEventElement* free_list = nullptr;
bool pool_ready = false;

// The address alone tells a pool element from an allocated one. DsFreeEventElement decides by it
// whether to relink or to free.
bool preallocated(const DsEventElement* e) { return e >= pool && e < pool + DS_EVENT_ELEMENTS; }

void fill_pool() {
  if (pool_ready) return;
  pool_ready = true;
  free_list = nullptr;
  // Filling from the end leaves pool[0] at the head and the list in rising order.
  for (int k = DS_EVENT_ELEMENTS - 1; k >= 0; --k) {
    pool[k].next = free_list;
    free_list = &pool[k];
  }
}

void destroy_element(void* element) { DsFreeEventElement(static_cast<DsEventElement*>(element)); }

void destroy_group(void* element) {
  auto* g = static_cast<DsProcessGroup*>(element);
  // The queue goes first because g holds the pointer to it.
  ds_destroy_event_queue(g->queue);
  delete g;
}

void destroy_link(void* element) {
  auto* l = static_cast<ProcLink*>(element);
  ds_destroy_event_queue(l->queue);
  delete l;
}

DsHashTable* group_table() {
  if (!groups)
    groups = DsCreateHashTable(DS_BUCKETS_GROUPS, offsetof(DsProcessGroup, id), offsetof(DsProcessGroup, next),
                               offsetof(DsProcessGroup, prev), destroy_group);
  return groups;
}

// With make false an unknown pid gives null. With make true it gets a link with an empty queue, no
// debugger group or window, and socket events off.
ProcLink* link_of(int32_t pid, bool make) {
  if (!links)
    links = DsCreateHashTable(DS_BUCKETS_GROUPS, offsetof(ProcLink, pid), offsetof(ProcLink, next),
                              offsetof(ProcLink, prev), destroy_link);
  auto* l = static_cast<ProcLink*>(DsGetHashElement(links, static_cast<uint32_t>(pid)));
  if (!l && make) {
    l = new ProcLink{pid, nullptr, nullptr, ds_create_event_queue(), 0, 0, 0};
    _DsPutHashElement(links, l);
  }
  return l;
}

bool alive(const proces_header* p) { return p && p->state != PS_TERM && p->destroy_phase == PROC_ALIVE; }

// The group a process reads: its own, or the one its active debugger records.
int32_t group_id_of(proces_header* p) {
  // Both conditions are needed: a recorded debugger group is ignored until the process has the
  // debugger flag, and the flag without a recorded group falls back to pgrp.
  if (p->ds_flags & DS_PROC_DEBUGGER) {
    ProcLink* l = link_of(p->pid, false);
    if (l && l->debugger_group) return l->debugger_group;
  }
  return p->pgrp;
}

DsProcessGroup* group_of(proces_header* p) { return ds_get_pgrp(group_id_of(p)); }

void unknown_group(const char* function, int32_t id) {
  ds_report(ds_source_file, __LINE__, function, DS_SEVERITY_ERROR, DS_NOPGRP, id);
}

// Takes the head of a queue into the process.
void handle_event(proces_header* p, DsEvent* out, DsLinkedList* queue) {
  auto* head = static_cast<DsEventElement*>(queue->head);
  *out = head->event;
  if (head->attributes) {
    // A process holds one attribute block at a time, so the earlier one is freed before it is
    // replaced. An event without a block leaves the earlier one in place.
    if (p->ds_event_attrs) DsFreeEventAttr(p->ds_event_attrs);
    p->ds_event_attrs = head->attributes;
    // The block now belongs to the process. Without this line DsFreeEventElement would free it
    // while the process still points to it.
    head->attributes = nullptr;
  }
  // The element must leave the queue before it is freed, because the free list reuses its next
  // field.
  _DsRemoveListElement(queue, head);
  DsFreeEventElement(head);
}

int32_t queue_length(DsLinkedList* q) { return q ? q->count : 0; }

// next (take), peek (copy) or pending (count) over the own and group queues.
enum class Op { next, peek, pending };

// The process's own queue comes before the group's, and group_only leaves the own queue out. Input
// is read only when the queues looked at are empty, so waiting events are served without going to
// the display. The result is 1 or 0 for next and peek, and a number of events for pending.
int events(proces_header* p, DsEvent* out, Op op, bool group_only) {
  // Indexed by the value of Op, so the names must stay in the order of the enumerators.
  static const char* const names[] = {"next_event", "peek_event", "pending_events"};
  const char* function = names[static_cast<int>(op)];
  if (!p) return 0;
  DsProcessGroup* g = group_of(p);
  if (!g) {
    unknown_group(function, p->pgrp);
    return 0;
  }
  DsLinkedList* own = group_only ? nullptr : ds_process_queue(p);
  if (queue_length(own) + queue_length(g->queue) == 0) {
    DsReadInput();
    g = group_of(p);  // the input may have ended the group's last member
    if (!g) return 0;
  }
  // Counting returns before the wait flag is touched, so it neither starts nor ends a wait.
  if (op == Op::pending) return queue_length(own) + queue_length(g->queue);
  DsLinkedList* from = queue_length(own) ? own : queue_length(g->queue) ? g->queue : nullptr;
  if (!from) {
    // ds_input_present reads this flag to know that the process waits for an event and not for a
    // reply.
    p->ds_flags |= DS_PROC_WAIT_EVENT;
    if (op == Op::next) sys_s_auto_on(0);
    return 0;
  }
  // Taking an event from the own queue leaves the flag as it was; a group event or a peek of
  // either queue clears it.
  if (from == g->queue || op == Op::peek) p->ds_flags &= ~DS_PROC_WAIT_EVENT;
  // A peek copies the event alone. The element stays queued and keeps its attribute block.
  if (op == Op::peek) {
    *out = static_cast<DsEventElement*>(from->head)->event;
    return 1;
  }
  handle_event(p, out, from);
  sys_s_auto_off(0, "kshell waiting for UI events", "UI wait ", "");
  return 1;
}

}  // namespace

DsProcessGroup* ds_link_process_group(int32_t pid, int32_t group) {
  // An existing group gains a reference whoever asks. A new one is made only when pid and group
  // are equal: process 7 asking for group 5 gets null until 5 has linked itself.
  auto* g = static_cast<DsProcessGroup*>(DsGetHashElement(group_table(), static_cast<uint32_t>(group)));
  if (g) {
    ++g->references;
    return g;
  }
  if (pid != group) return nullptr;
  g = new DsProcessGroup{group, nullptr, nullptr, ds_create_event_queue(), 1, 1};
  // groups can be used directly here because group_table() above has already created it.
  _DsPutHashElement(groups, g);
  return g;
}

void ds_unlink_process_group(int32_t group) {
  DsProcessGroup* g = ds_get_pgrp(group);
  if (!g) {
    unknown_group("destroy_process_group", group);
    return;
  }
  // Each successful link needs its own unlink: with two references the first call only counts down
  // and the second destroys the group and its queue.
  if (--g->references > 0) return;
  _DsDestroyHashElement(groups, g);
}

DsProcessGroup* ds_get_pgrp(int32_t group) {
  return groups ? static_cast<DsProcessGroup*>(DsGetHashElement(groups, static_cast<uint32_t>(group))) : nullptr;
}

void ds_set_translate(int32_t group, int on) {
  if (DsProcessGroup* g = ds_get_pgrp(group)) g->translate = on;
}

int ds_is_translation_on(int32_t group) {
  DsProcessGroup* g = ds_get_pgrp(group);
  return g ? g->translate : 0;
}

DsLinkedList* ds_create_event_queue() {
  return DsCreateLinkedList(offsetof(DsEventElement, next), offsetof(DsEventElement, prev), destroy_element);
}

void ds_destroy_event_queue(DsLinkedList* queue) {
  if (queue) DsDestroyLinkedList(queue);
}

void ds_destroy_ds_process_group_table() {
  if (groups) DsDestroyHashTable(groups);
  if (links) DsDestroyHashTable(links);
  groups = links = nullptr;
  // The next DsMallocEventElement relinks the whole pool, so no pool element may still be in use
  // by then. The tables, whose queues hold elements, are therefore destroyed first.
  pool_ready = false;
  free_list = nullptr;
}

DsEventElement* DsMallocEventElement(bool with_block) {
  fill_pool();
  DsEventElement* e;
  if (free_list) {
    e = free_list;
    free_list = e->next;
  } else {
    e = static_cast<DsEventElement*>(std::malloc(sizeof(DsEventElement)));
    if (!e) return nullptr;
  }
  // Also clears next, so a pool element no longer points into the free list.
  std::memset(e, 0, sizeof *e);
  // If calloc fails, the element is still returned with attributes null, so a caller that asks for
  // a block has to test for it.
  if (with_block) e->attributes = static_cast<DsEventAttributes*>(std::calloc(1, sizeof(DsEventAttributes)));
  return e;
}

void DsFreeEventAttr(DsEventAttributes* block) {
  if (!block) return;
  // The slots are cleaned before the block that holds them is freed.
  DsCleanMessage(block->slots);
  std::free(block);
}

void DsFreeEventElement(DsEventElement* e) {
  if (!e) return;
  DsFreeEventAttr(e->attributes);
  e->attributes = nullptr;
  // A freed pool element goes to the front and is the next one handed out.
  if (preallocated(e)) {
    e->next = free_list;
    free_list = e;
  } else {
    std::free(e);
  }
}

// For these types the target is a process id, for the others a group id. The append and the wake
// both ask here, so the process or group woken matches the queue used. Type 16 is what the event
// timers send, and 34 is the socket event that ds_remove_socket_events looks for.
bool ds_event_for_process(int32_t type) {
  switch (type) {
    case 16: case 18: case 19: case 28: case 34: case 37: return true;
    default: return false;
  }
}

void ds_wake_event_target(int32_t type, int32_t target) {
  if (ds_event_for_process(type))
    activate_blocking_process(target);
  else
    ds_activate_group(target);
}

// Takes over the element in every case: it is queued, or freed when the target has gone. The
// result is the target to wake, or 0 when nothing was queued, and the caller must not use e
// afterwards.
int32_t DsAppendToEventQueue(DsEventElement* e) {
  const int32_t type = e->event.type, target = e->event.target;
  if (ds_event_for_process(type)) {
    proces_header* p = get_process(target);
    if (!alive(p)) {
      DsFreeEventElement(e);
      return 0;
    }
    _DsAppendListElement(ds_process_queue(p), e);
    return target;
  }
  if (type == 17 && e->event.value[1] == 2148) {
    // The debug button: the nearest process below the target that has a
    // debugger record goes to its debugger.
    for (int32_t id = target - 1; id > 0; --id) {
      proces_header* p = get_process(id);
      if (!p) break;
      if (p->debugger) {
        if (mir_hooks().to_debugger) mir_hooks().to_debugger(p);
        break;
      }
    }
  }
  // A debug button event passes through here too, so it is queued for the group as well as
  // starting the debugger.
  DsProcessGroup* g = ds_get_pgrp(target);
  if (!g) {
    DsFreeEventElement(e);
    return 0;
  }
  _DsAppendListElement(g->queue, e);
  return target;
}

int32_t ds_send_event(const DsEvent* event) {
  DsEventElement* e = DsMallocEventElement(false);
  if (!e) return 0;
  e->event = *event;
  int32_t target = DsAppendToEventQueue(e);
  // The type is read from the caller's event, because the element may already have been freed.
  if (target) ds_wake_event_target(event->type, target);
  return target;
}

void DsClearProcessEventQueue(int32_t group) {
  DsProcessGroup* g = ds_get_pgrp(group);
  if (!g) {
    unknown_group(__func__, group);
    return;
  }
  // Only the elements: the queue stays with its group.
  while (void* e = g->queue->head) _DsDestroyListElement(g->queue, e);
}

int ds_next_event(proces_header* p, DsEvent* out) { return events(p, out, Op::next, false); }
int ds_peek_event(proces_header* p, DsEvent* out) { return events(p, out, Op::peek, false); }
int ds_pending_events(proces_header* p) { return events(p, nullptr, Op::pending, false); }
int ds_next_pgrp_event(proces_header* p, DsEvent* out) { return events(p, out, Op::next, true); }
int ds_peek_pgrp_event(proces_header* p, DsEvent* out) { return events(p, out, Op::peek, true); }
int ds_pending_pgrp_events(proces_header* p) { return events(p, nullptr, Op::pending, true); }

void ds_set_debugger_group(int32_t pid, int32_t group) {
  // A link is made only for a nonzero group, so clearing the record of an unknown pid creates
  // nothing.
  if (ProcLink* l = link_of(pid, group != 0)) l->debugger_group = group;
}

int32_t ds_create_debugger_group(int32_t pid) {
  if (!get_process(pid)) return 0;
  // Taking the id from the pid allocator keeps it apart from groups named after a process. Passing
  // it as both pid and group lets ds_link_process_group create the group.
  const int32_t group = alloc_pid();
  if (!ds_link_process_group(group, group)) return 0;
  ds_set_debugger_group(pid, group);
  return group;
}

void ds_set_debugger_window(int32_t pid, int32_t window) {
  if (ProcLink* l = link_of(pid, window != 0)) l->debugger_window = window;
}

int32_t ds_input_group(proces_header* p) { return p ? group_id_of(p) : 0; }

int32_t ds_debugger_group(proces_header* p) {
  ProcLink* l = p ? link_of(p->pid, false) : nullptr;
  return l ? l->debugger_group : 0;
}

int32_t ds_debugger_window(proces_header* p) {
  ProcLink* l = p ? link_of(p->pid, false) : nullptr;
  return l ? l->debugger_window : 0;
}

void ds_destroy_debugger_group(int32_t pid, int32_t group) {
  if (group == 0) return;
  ProcLink* l = link_of(pid, false);
  // Another group recorded in the meantime is left alone, together with its window.
  if (l && l->debugger_group == group) l->debugger_group = l->debugger_window = 0;
  // The lookup first avoids the unknown-group report when the group has already gone.
  if (ds_get_pgrp(group)) ds_unlink_process_group(group);
}

void ds_activate_group(int32_t group) {
  activate_blocking_list(group);
  // Group 0 must stop here: it would match a link that has no debugger group, since that is
  // recorded as 0.
  if (!links || group == 0) return;
  auto* l = static_cast<ProcLink*>(
      _DsFindHashElementValue(links, &group, offsetof(ProcLink, debugger_group), sizeof group));
  // Only a process stopped in its debugger waits for that input; a running
  // one finds it at its next stop.
  proces_header* p = l ? get_process(l->pid) : nullptr;
  if (p && (p->ds_flags & DS_PROC_DEBUGGER)) activate_blocking_process(p->pid);
}

// Asking for the queue creates the link, so a process gets one the first time it looks for events
// or is sent one.
DsLinkedList* ds_process_queue(proces_header* p) { return p ? link_of(p->pid, true)->queue : nullptr; }

void ds_forget_process(proces_header* p) {
  if (!p) return;
  if (ProcLink* l = link_of(p->pid, false)) _DsDestroyHashElement(links, l);
  if (ds_get_pgrp(p->pgrp)) ds_unlink_process_group(p->pgrp);
  if (p->ds_event_attrs) DsFreeEventAttr(p->ds_event_attrs);
  // Cleared so that the freed block is not reached again through the process.
  p->ds_event_attrs = nullptr;
  ds_gfx_forget_process(p->pid);
  ds_field_input_forget(p->pid);
}

void ds_remove_socket_events(int32_t pid, int32_t handle) {
  ProcLink* l = link_of(pid, false);
  if (!l || !l->queue) return;
  for (auto* e = static_cast<DsEventElement*>(l->queue->head); e;) {
    // Read before the removal, since freeing a pool element overwrites its next with the free
    // list.
    auto* next = e->next;
    if (e->event.type == 34 && e->event.value[1] == handle) {
      _DsRemoveListElement(l->queue, e);
      DsFreeEventElement(e);
    }
    e = next;
  }
}

void ds_set_socket_events(int32_t pid, bool on) {
  // Switching off passes make as false, so a process without a link does not get one just to
  // record a zero.
  if (ProcLink* l = link_of(pid, on)) l->socket_events = on;
}

bool ds_socket_events_wanted(int32_t pid) {
  ProcLink* l = link_of(pid, false);
  return l && l->socket_events;
}
