// KMS messages and buckets: the queue primitive, masks, delivery to a
// process or to every holder of a mask (waking a waiting receiver), the
// system messages of process start and end, the mask file with the
// programs started to serve a mask, and the built-ins.
//
// Mask file (KMS_MASK_FILE, else "lib/kms_mask" below the root), one entry
// a line of at most 255 characters, fields split at ':' and ',':
//   FIELD  MEANING
//   1      mask
//   2      program (session or object name) started to serve it
//   3      "y..." : the mask is added to the started program
//   4      "boot" : started at KMS initialisation
// Lines with fewer than 3 fields, an empty first or second field, or a first
// field beginning with '#' are ignored.
#include "logic/mir/mir/proc/kms.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/mir/mir/proc/proc_builtins.h"
#include "logic/mir/mir/proc/proc_int.h"
#include "logic/mir/mir/vm/vm_error.h"
#include "logic/mir/mir/vm/vm_value.h"

using namespace prc;

namespace {

// How a handler says it ended: kLong after ret_lval, kString after s_assign_top, kSleeps after
// proc_sleep_current has put the process to sleep.
constexpr int kLong = 1, kString = 3, kSleeps = 4;

// One usable line of the mask file. start_entry fills in pid and started; started only keeps the
// boot loops from starting a program twice, while a send to an unserved mask does not look at it.
struct MaskEntry {
  std::string mask, program;
  int32_t pid = 0;
  bool add = false, boot = false, started = false;
};

// State shared by the mask lookup and both initialisations. The entries are filled once by
// load_mask_file and change size again only when stop_kms replaces the whole object.
struct MaskFile {
  bool loaded = false;
  std::vector<MaskEntry> entries;
  bool init_done = false;  // kms.init has run
};

MaskFile& mask_file() {
  static MaskFile file;
  return file;
}

void load_mask_file() {
  MaskFile& mf = mask_file();
  if (mf.loaded) return;
  // Set before the file is opened, so a missing file is reported once and not searched for again
  // on every send to a mask without a holder.
  mf.loaded = true;
  FILE* f = nullptr;
  const char* env = getvar("KMS_MASK_FILE");
  // A variable that is unset, empty or names a file that can't be opened leaves f null, and the
  // path below the root is tried next.
  if (env != nullptr && env[0] != '\0') f = std::fopen(env, "r");
  if (f == nullptr) {
    const std::string path = std::string(get_kse()) + "/lib/kms_mask";
    f = std::fopen(path.c_str(), "r");
  }
  if (f == nullptr) {
    vm_display(4, "Can't open kms_mask\n\r");
    return;
  }
  // Room for 255 characters, the newline and the final NUL.
  char line[257];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // Without a newline the buffer holds either the start of an overlong line or a last line that
    // the file ends without one; only the first has a rest to skip, which would otherwise be read
    // as an entry of its own.
    if (std::strchr(line, '\n') == nullptr && !std::feof(f)) {
      // Longer than 255 characters: the rest of the line is skipped.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    std::vector<std::string> fields;
    std::string field;
    // Empty fields are kept so that positions hold: "m:prog:y,boot" gives four fields, "m::y"
    // gives three with an empty program. The NUL closes the last field before the loop ends.
    for (const char* p = line;; ++p) {
      if (*p == ':' || *p == ',' || *p == '\0') {
        if (fields.size() < 8) fields.push_back(field);
        field.clear();
        if (*p == '\0') break;
      } else {
        field += *p;
      }
    }
    if (fields.size() < 3 || fields[0].empty() || fields[1].empty() || fields[0][0] == '#') continue;
    MaskEntry e;
    // Cut to the same limit as the mask buffers of the built-ins, because entry_for compares the
    // whole text.
    e.mask = fields[0].substr(0, KMS_MASK_MAX);
    e.program = fields[1];
    // The third field may be empty; index 0 of an empty std::string reads as NUL, so add is then
    // false.
    e.add = fields[2][0] == 'y';
    e.boot = fields.size() > 3 && fields[3] == "boot";
    mf.entries.push_back(e);
  }
  std::fclose(f);
}

// The first entry in file order wins, by exact comparison. The pointer leads into the shared
// vector and is valid until stop_kms.
MaskEntry* entry_for(const char* mask) {
  load_mask_file();
  for (MaskEntry& e : mask_file().entries)
    if (e.mask == mask) return &e;
  return nullptr;
}

// Starts an entry's program as a running child of the init process in its
// own process group.
proces_header* start_entry(MaskEntry& e) {
  proces_header* init = proc_init_process();
  if (init == nullptr) return nullptr;
  proces_header* caller = cpu.proc;
  // exec_process takes the current process as parent. Without this switch the program would become
  // a child of whichever process happened to send, with its variables, printer and transaction.
  cpu.proc = init;
  proces_header* p = exec_process(e.program.c_str(), PROC_RUNNING);
  // exec_process puts back the registers it found, and those name init as the current process, so
  // the real caller must be restored here, on failure too.
  cpu.proc = caller;
  if (p == nullptr) return nullptr;
  // Creation gave it the group of its parent; its own id makes it the leader of a group of its
  // own.
  p->pgrp = p->pid;
  e.pid = p->pid;
  e.started = true;
  // With the mask added, later sends find this process as a holder. Without "y", and as long as
  // nothing else adds the mask, the next unserved send starts the program again.
  if (e.add) kms_add_mask(p, e.mask.c_str());
  return p;
}

// Filter 0 takes any type, a positive filter exactly that type, a negative one every type up to
// its absolute value: -5 takes 3 and 5 but not 6. The negation is done in 64 bits because the
// smallest int32_t has no positive counterpart.
bool type_accepted(int32_t filter, int32_t type) {
  if (filter == 0) return true;
  if (filter > 0) return type == filter;
  return type <= -static_cast<int64_t>(filter);
}

int32_t sender_id() { return cpu.proc != nullptr ? cpu.proc->pid : -1; }

// While this is null, messages are delivered without queueing their events.
KmsEventSink event_sink = nullptr;

// The display event a message carries: the sender and up to 12 values.
struct KmsEvent {
  int32_t sender;
  // Borrowed: points into the array argument of kms.send for the length of the call, or is null
  // with a count of 0 when there are no values.
  const int32_t* values;
  int count;
};

// Delivers to one process; its id, or 0 when it was skipped. The message's
// event is queued first; a process whose queue does not take it does not
// get the message either.
int32_t deliver(proces_header* p, const char* data, int32_t length, const char* mask, int32_t sender, int32_t type,
                bool force, const KmsEvent* event = nullptr) {
  // A null mask addresses the process unconditionally. force is for a program just started to
  // serve the mask, which may not hold it yet.
  if (mask != nullptr && !force && !kms_holds_mask(p, mask)) return 0;
  if (event != nullptr && event_sink != nullptr && !event_sink(p->pid, event->sender, event->values, event->count))
    return 0;
  // The bucket comes from the receiver's pool, so it outlives a sender that ends before the
  // message is read.
  if (put_bucket(&p->kms_first, &p->kms_last, data, mask, sender, p->pool, type, length) < 0) return 0;
  if (tracing(TRACE_PROC)) {
    const int32_t n = length < 0 ? static_cast<int32_t>(std::strlen(data)) : length;
    trace("send_kms %d to %d %s '%.*s' mask '%s'\n", sender, p->pid, event != nullptr ? "include event" : "", n, data,
          mask != nullptr ? mask : "null");
  }
  // receive left its filter in kms_filter before sleeping. A message of another type stays queued
  // without waking the process, and one that is already awake is not made running a second time.
  if (p->kms_wait && type_accepted(p->kms_filter, type) && p->state == PS_SLEEP) make_running(p);
  return p->pid;
}

// Every live process: running, sleeping, blocking.
std::vector<proces_header*> live_processes() {
  // A copy of the lists, because callers deliver while they walk it, and a delivery can wake a
  // process and so move it from one list to another.
  std::vector<proces_header*> all;
  loop_proc_list([](proces_header* p, void* data) { static_cast<std::vector<proces_header*>*>(data)->push_back(p); },
                 &all);
  return all;
}

// Delivers to every holder of the mask; the id of the last receiver, 0 when
// none. With `serve`, a mask without a holder starts the mask file's
// program for it, which receives the message.
int32_t send_to_mask(const char* data, int32_t length, const char* mask, int32_t sender, int32_t type, bool serve,
                     const KmsEvent* event, const proces_header* skip = nullptr) {
  // Process ids start at 1, so 0 can stand for "nobody received it".
  int32_t last = 0;
  for (proces_header* p : live_processes()) {
    if (p == skip) continue;
    if (const int32_t id = deliver(p, data, length, mask, sender, type, false, event)) last = id;
  }
  // Also reached when holders exist but none of them took the message, for instance because the
  // event sink refused each one.
  if (last == 0 && serve) {
    if (MaskEntry* e = entry_for(mask)) {
      if (proces_header* p = start_entry(*e)) last = deliver(p, data, length, mask, sender, type, true, event);
    }
  }
  return last;
}

// "exit" or "exit.child", a blank and the exit value when there is one.
std::string with_exit_value(const char* text, const proces_header* proc) {
  // Exit value "3" gives "exit 3". A value that is set but empty still adds the blank; only a null
  // one leaves the text alone.
  std::string s = text;
  if (proc->exit_val != nullptr) {
    s += ' ';
    s += proc->exit_val;
  }
  return s;
}

// ---- Built-ins --------------------------------------------------------------

char g_receive[KMS_DATA_MAX + 1];

// Queues the text of argument 1 as a bucket for the process of argument 0
// and wakes it when it waits for one; the target, or null when unknown.
proces_header* send_bucket_arg(const char* trace_format) {
  proces_header* target = any_process(get_lval(vm_arg(0)));
  if (target == nullptr) return nullptr;
  char* text = nullptr;
  int32_t length = 0;
  get_sval(vm_arg(1), &text, &length, 1);
  // Buckets carry plain text: the length ends at the first NUL, and a negative length counts as 0.
  length = static_cast<int32_t>(strnlen(text, static_cast<size_t>(length < 0 ? 0 : length)));
  put_bucket(&target->bucket_first, &target->bucket_last, text, nullptr, sender_id(), target->pool, 0, length);
  if (tracing(TRACE_PROC)) trace(trace_format, sender_id(), target->pid);
  // WAIT_BUCKET marks a sleep in receive.bucket$ or send.wait; a process asleep for another reason
  // keeps sleeping and finds the bucket later. run_flags_of matters here, since the current
  // process's flags are in cpu and not in its record.
  if ((run_flags_of(target) & WAIT_BUCKET) && target->state == PS_SLEEP) make_running(target);
  return target;
}

// Returns the target's process id, or -1 for an unknown process or missing arguments.
int bi_send_bucket(int argc) {
  proces_header* target = argc >= 2 ? send_bucket_arg("send_bucket %d to %d\n") : nullptr;
  ret_lval(target != nullptr ? target->pid : -1);
  return kLong;
}

int bi_receive_bucket(int argc) {
  proces_header* self = cpu.proc;
  int32_t sender = 0, length = 0;
  // Buckets are queued without a mask, so this only has to take the terminating NUL.
  char mask[2];
  if (get_bucket(&self->bucket_first, &self->bucket_last, &sender, g_receive, sizeof g_receive, mask, sizeof mask, 0,
                 &length) < 0) {
    // REPEAT has the built-in run again from its start after the wake-up, when the queue is looked
    // at anew.
    proc_sleep_current(REPEAT | WAIT_BUCKET);
    return kSleeps;
  }
  // Cleared once a bucket is in hand, or a later send.bucket would wake the process out of an
  // unrelated sleep.
  cpu.run_flags &= ~static_cast<uint32_t>(WAIT_BUCKET);
  if (argc > 0) put_lval(vm_arg(0), sender);
  if (tracing(TRACE_PROC)) trace("receive_bucket %d from %d\n", self->pid, sender);
  s_assign_top(g_receive, length);
  return kString;
}

// Sends a bucket, then waits for one. Any bucket ends the wait, whoever sent it, so one already
// queued lets the call finish without sleeping.
int bi_send_wait(int argc) {
  proces_header* self = cpu.proc;
  if (argc < 2) {
    ret_lval(-1);
    return kLong;
  }
  // REENTERED marks the repeat after a sleep; without this test every wake-up would send the text
  // again.
  if (!(cpu.run_flags & REENTERED) && send_bucket_arg("send_wait send %d to %d\n") == nullptr) {
    ret_lval(-1);
    return kLong;
  }
  int32_t sender = 0, length = 0;
  // The text of the answer is dropped; only its sender is passed on, in argument 0.
  char mask[2], data[2];
  if (get_bucket(&self->bucket_first, &self->bucket_last, &sender, data, sizeof data, mask, sizeof mask, 0,
                 &length) < 0) {
    proc_sleep_current(REPEAT | REENTERED | WAIT_BUCKET);
    return kSleeps;
  }
  cpu.run_flags &= ~static_cast<uint32_t>(REENTERED | WAIT_BUCKET);
  if (tracing(TRACE_PROC)) trace("send_wait receive %d from %d\n", self->pid, sender);
  put_lval(vm_arg(0), sender);
  ret_lval(0);
  return kLong;
}

int bi_kms_send(int argc) {
  if (argc < 4) {
    ret_lval(0);
    return kLong;
  }
  char* text = nullptr;
  int32_t length = 0;
  get_sval(vm_arg(0), &text, &length, 1);
  // An explicit length allows NUL bytes inside the data, but can only shorten it: 10 for a 4-byte
  // string keeps 4, a negative one keeps the full string. Without it the text ends at its first
  // NUL.
  if (argc >= 5) {
    const int32_t wanted = get_lval(vm_arg(4));
    if (wanted >= 0 && wanted < length) length = wanted;
  } else {
    length = static_cast<int32_t>(strnlen(text, static_cast<size_t>(length)));
  }
  Symbol* target_arg = vm_arg(1);
  int32_t target = 0, type = get_lval(vm_arg(3));
  KmsEvent event{sender_id(), nullptr, 0};
  const KmsEvent* with_event = nullptr;
  // An array of longs takes the place of a process id. target then stays 0, so the message is
  // addressed by its mask alone.
  if ((target_arg->flags & symflags::ARRAY) && sym_kind(target_arg) == symflags::LONG) {
    type = 0;  // an event message; its values go to the display link
    char* base = nullptr;
    int32_t sizes[1] = {0};
    if (get_aval(target_arg, &base, symflags::LONG, 1, sizes) == 0) {
      event.values = reinterpret_cast<const int32_t*>(base);
      // Only the first 12 elements travel: an array of 20 gives a count of 12.
      event.count = sizes[0] < 12 ? sizes[0] : 12;
    }
    with_event = &event;
  } else if (sym_kind(target_arg) != symflags::LONG) {
    ret_lval(0);
    return kLong;
  } else {
    target = target_arg->v.l;
  }
  char mask[KMS_MASK_MAX + 1];
  _get_sval(vm_arg(2), mask, sizeof mask, SVAL_STRIP | SVAL_NOWARN);
  const char* m = mask[0] != '\0' ? mask : nullptr;
  int32_t result = 0;
  // With a target, a mask is a condition: the process must hold it or the result is 0. Without a
  // target the message goes to each holder, and with neither nothing is sent.
  if (target != 0) {
    if (proces_header* p = any_process(target)) result = deliver(p, text, length, m, sender_id(), type, false, with_event);
  } else if (m != nullptr) {
    result = send_to_mask(text, length, m, sender_id(), type, true, with_event);
  }
  ret_lval(result);
  return kLong;
}

// kms.receive$ and kms.receive.buffer: the record the filter accepts, or a
// wait for it. `first` is the position of the filter argument.
int receive(int argc, int first, bool into_buffer) {
  proces_header* self = cpu.proc;
  // The optional arguments follow one another from first: filter, no-wait flag, mask variable.
  // They are at 0, 1, 2 for kms.receive$ and at 2, 3, 4 for kms.receive.buffer.
  const int32_t filter = argc > first ? get_lval(vm_arg(first)) : 0;
  const bool no_wait = argc > first + 1 && get_lval(vm_arg(first + 1)) != 0;
  Symbol* mask_arg = argc > first + 2 ? vm_arg(first + 2) : nullptr;
  int32_t sender = 0, length = 0;
  char mask[KMS_MASK_MAX + 1];
  if (get_bucket(&self->kms_first, &self->kms_last, &sender, g_receive, sizeof g_receive, mask, sizeof mask, filter,
                 &length) < 0) {
    if (!no_wait) {
      // Both fields must be set before sleeping, as deliver reads them to decide whether a message
      // wakes this process.
      self->kms_wait = 1;
      self->kms_filter = filter;
      proc_sleep_current(REPEAT | WAIT_KMS);
      return kSleeps;
    }
    // No message and no wait: sender -1 and empty texts go through the same stores below as a real
    // message.
    sender = -1;
    length = 0;
    g_receive[0] = mask[0] = '\0';
  } else {
    // Ends the wait, so that later deliveries only queue and do not disturb another sleep.
    self->kms_wait = 0;
    cpu.run_flags &= ~static_cast<uint32_t>(WAIT_KMS);
    if (tracing(TRACE_PROC)) trace("receive_kms %d from %d '%.*s' mask '%s'\n", self->pid, sender, length, g_receive, mask);
  }
  if (mask_arg != nullptr) put_sval(mask_arg, mask, -1);
  if (into_buffer) {
    Symbol* buffer = vm_arg(0);
    // The message is cut to the buffer's declared length; a buffer that is no string has room 0.
    // With 100 bytes for a length of 40, 40 are stored and reported in argument 1. The rest is
    // gone, since get_bucket has already freed the record.
    const int32_t room = (buffer->flags & symflags::STRING) && buffer->length >= 0 ? buffer->length : 0;
    const int32_t n = length < room ? length : room;
    put_sval(buffer, g_receive, n);
    put_lval(vm_arg(1), n);
    ret_lval(sender);
    return kLong;
  }
  // The sender overwrites the filter argument, so a program that filters must set it again before
  // its next call.
  if (argc > first) put_lval(vm_arg(first), sender);
  s_assign_top(g_receive, length);
  return kString;
}

int bi_kms_receive(int argc) { return receive(argc, 0, false); }
int bi_kms_receive_buffer(int argc) {
  // The buffer and its length variable are both written without a further check, so both must be
  // given.
  if (argc < 2) {
    ret_lval(-1);
    return kLong;
  }
  return receive(argc, 2, true);
}

// Without a second argument the calling process is meant. An unknown id gives null, on which the
// built-ins change nothing and still return 0.
proces_header* mask_target(int argc) {
  if (argc < 2) return cpu.proc;
  return any_process(get_lval(vm_arg(1)));
}

int bi_kms_add_mask(int argc) {
  char mask[KMS_MASK_MAX + 1] = "";
  if (argc > 0) _get_sval(vm_arg(0), mask, sizeof mask, SVAL_STRIP | SVAL_NOWARN);
  if (proces_header* p = mask_target(argc)) {
    if (tracing(TRACE_PROC)) trace("kms_add_mask '%s' for process %d\n", mask, p->pid);
    kms_add_mask(p, mask);
  }
  ret_lval(0);
  return kLong;
}

int bi_kms_delete_mask(int argc) {
  char mask[KMS_MASK_MAX + 1] = "";
  if (argc > 0) _get_sval(vm_arg(0), mask, sizeof mask, SVAL_STRIP | SVAL_NOWARN);
  if (proces_header* p = mask_target(argc)) {
    if (tracing(TRACE_PROC)) trace("kms_delete_mask '%s' for process %d\n", mask, p->pid);
    kms_delete_mask(p, mask);
  }
  ret_lval(0);
  return kLong;
}

int bi_kms_init(int) {
  if (tracing(TRACE_PROC)) trace("kms.init: called by program %s\n", cpu.proc->obj_name);
  MaskFile& mf = mask_file();
  if (mf.init_done) return 5;
  // Set before the programs are started, so that a kms.init called by one of them finds the work
  // done.
  mf.init_done = true;
  load_mask_file();
  // Programs with this text in their name are left out here, whereas kms_init starts them too. The
  // started flag keeps either path from starting an entry the other has already begun.
  for (MaskEntry& e : mf.entries)
    if (e.boot && !e.started && e.program.find("xqstpoledaem") == std::string::npos) start_entry(e);
  return 5;
}

}  // namespace

// Appends a record to the queue. Header, data and mask share one block, so a single mal_free
// releases all of it. Returns -1 with the queue unchanged when there is no memory.
int put_bucket(ProcBucket** first, ProcBucket** last, const char* data, const char* mask, int32_t sender, int32_t pool,
               int32_t type, int32_t length) {
  if (data == nullptr) data = "";
  if (length < 0) length = static_cast<int32_t>(strnlen(data, KMS_DATA_MAX));
  if (length > KMS_DATA_MAX) length = KMS_DATA_MAX;
  const size_t mask_len = mask != nullptr ? strnlen(mask, KMS_MASK_MAX) : 0;
  // Data and mask each get a NUL: 5 bytes of data with mask "abc" need the header plus 5 + 1 + 3 +
  // 1 bytes.
  const size_t size = sizeof(ProcBucket) + static_cast<size_t>(length) + 1 + (mask != nullptr ? mask_len + 1 : 0);
  if (pool == 0 && cpu.proc != nullptr) pool = cpu.proc->pool;
  auto* b = static_cast<ProcBucket*>(
      mal_allocater(static_cast<int32_t>(size), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, pool, nullptr));
  if (b == nullptr) return -1;
  // The data starts right behind the header and the mask right behind the data's NUL. Without a
  // mask the zeroed allocation leaves b->mask null, which get_bucket tests.
  b->data = reinterpret_cast<char*>(b + 1);
  std::memcpy(b->data, data, static_cast<size_t>(length));
  b->data[length] = '\0';
  if (mask != nullptr) {
    b->mask = b->data + length + 1;
    std::memcpy(b->mask, mask, mask_len);
    b->mask[mask_len] = '\0';
  }
  b->sender = sender;
  b->type = type;
  b->length = length;
  // Appending at the end keeps arrival order. An empty queue must have a null last pointer, which
  // get_bucket restores when it takes the final record.
  if (*last != nullptr)
    (*last)->next = b;
  else
    *first = b;
  *last = b;
  return 0;
}

// Takes out the oldest record whose type the filter accepts and frees it; the records passed over
// keep their place. Returns -1 with the outputs untouched when none fits.
int get_bucket(ProcBucket** first, ProcBucket** last, int32_t* sender, char* buffer, int32_t size, char* mask_buf,
               int32_t mask_size, int32_t filter, int32_t* length) {
  ProcBucket* prev = nullptr;
  ProcBucket* b = *first;
  while (b != nullptr && !type_accepted(filter, b->type)) {
    prev = b;
    b = b->next;
  }
  if (b == nullptr) return -1;
  if (prev != nullptr)
    prev->next = b->next;
  else
    *first = b->next;
  // When the tail is taken, last goes back to the record before it, or to null for a queue now
  // empty; otherwise the next put_bucket would write into freed memory.
  if (*last == b) *last = prev;
  if (sender != nullptr) *sender = b->sender;
  // One byte is kept for the NUL: 10 bytes into a buffer of 4 gives n = 3. The reported length is
  // this copied size, not the original one.
  int32_t n = size > 0 ? (b->length < size - 1 ? b->length : size - 1) : 0;
  if (size > 0) {
    std::memcpy(buffer, b->data, static_cast<size_t>(n));
    buffer[n] = '\0';
  }
  if (length != nullptr) *length = n;
  if (mask_size > 0) {
    // The mask, cut to the buffer (a copy, not a format: this runs on every
    // bucket received).
    const size_t m = b->mask != nullptr ? strnlen(b->mask, static_cast<size_t>(mask_size) - 1) : 0;
    if (m > 0) std::memcpy(mask_buf, b->mask, m);
    mask_buf[m] = '\0';
  }
  mal_free(b);
  return 0;
}

bool kms_holds_mask(const proces_header* proc, const char* mask) {
  for (const KmsMask* m = proc->kms_masks; m != nullptr; m = m->next)
    if (std::strcmp(m->text, mask) == 0) return true;
  return false;
}

// An empty mask or one already held is ignored with result 0; -1 means no memory. As a mask is
// listed only once, kms_delete_mask can stop at its first match.
int kms_add_mask(proces_header* proc, const char* mask) {
  if (proc == nullptr || mask == nullptr || mask[0] == '\0' || kms_holds_mask(proc, mask)) return 0;
  auto* m = static_cast<KmsMask*>(pool_alloc(proc, static_cast<int32_t>(sizeof(KmsMask))));
  if (m == nullptr) return -1;
  std::snprintf(m->text, sizeof m->text, "%s", mask);
  m->next = proc->kms_masks;
  proc->kms_masks = m;
  return 0;
}

int kms_delete_mask(proces_header* proc, const char* mask) {
  if (proc == nullptr || mask == nullptr) return 0;
  // Walks the links and not the records, so removing the first mask needs no special case.
  for (KmsMask** at = &proc->kms_masks; *at != nullptr; at = &(*at)->next) {
    if (std::strcmp((*at)->text, mask) == 0) {
      KmsMask* m = *at;
      *at = m->next;
      mal_free(m);
      return 0;
    }
  }
  return 0;
}

// Joins the texts as "text1:text2", cut to 2047 characters, and counts the processes that took the
// message. No program is started when nobody holds the mask.
int kms_send_message_with_mask(proces_header* sender, const char* mask, const char* text1, const char* text2) {
  char joined[2048];
  std::snprintf(joined, sizeof joined, "%s:%s", text1 != nullptr ? text1 : "", text2 != nullptr ? text2 : "");
  const int32_t from = sender != nullptr ? sender->pid : -1;
  const KmsEvent event{from, nullptr, 0};
  int count = 0;
  for (proces_header* p : live_processes())
    if (deliver(p, joined, -1, mask, from, 0, false, &event) != 0) ++count;
  return count;
}

// Uses sender id -1 and its own type, by which a receiver can filter; if nobody holds the mask,
// the mask file's program for it is started.
int32_t kms_send_dll(const char* data, int32_t length) {
  return send_to_mask(data, length, "kms.exec.dll", -1, KMS_DLL_TYPE, true, nullptr);
}

void kms_set_event_sink(KmsEventSink sink) { event_sink = sink; }

// Called twice by exec_process_ext, first for the parent and then for the holders of
// "kms.startup". The parent too gets its message only if it holds "kms.startup.child".
void kms_send_startup(proces_header* proc, int to_parent) {
  const KmsEvent event{proc->pid, nullptr, 0};
  if (to_parent) {
    proces_header* parent = any_process(proc->parent);
    if (parent != nullptr) deliver(parent, "startup.child", -1, "kms.startup.child", proc->pid, 0, false, &event);
    return;
  }
  // serve stays false: starting a program sends a startup message itself, which would lead back
  // here from within the creation.
  send_to_mask("startup", -1, "kms.startup", proc->pid, 0, false, &event);
}

// The text includes the exit value, so this must run before free_exit_val.
void kms_send_exit(proces_header* proc, int to_parent) {
  const KmsEvent event{proc->pid, nullptr, 0};
  if (to_parent) {
    proces_header* parent = proc->parent != 0 ? any_process(proc->parent) : nullptr;
    if (parent != nullptr) {
      const std::string text = with_exit_value("exit.child", proc);
      deliver(parent, text.c_str(), -1, "kms.exit.child", proc->pid, 0, false, &event);
    }
    return;
  }
  const std::string text = with_exit_value("exit", proc);
  // The ending process is skipped, so it does not get its own exit message even when it holds the
  // mask.
  send_to_mask(text.c_str(), -1, "kms.exit", proc->pid, 0, false, &event, proc);
}

// All or nothing: the message goes out only if every other live process holds "kms.shutdown". With
// three others of which two hold it, nobody gets it.
void kms_try_to_send_shutdown(proces_header* proc) {
  const std::vector<proces_header*> all = live_processes();
  bool any = false;
  for (proces_header* p : all) {
    if (p == proc) continue;
    if (!kms_holds_mask(p, "kms.shutdown")) return;
    any = true;
  }
  if (!any) return;
  const KmsEvent event{proc->pid, nullptr, 0};
  // Holding was checked above, so the message is addressed without a mask, and the receiver sees
  // an empty one.
  for (proces_header* p : all)
    if (p != proc) deliver(p, "kms.shutdown", -1, nullptr, proc->pid, 0, false, &event);
}

void kms_init() {
  load_mask_file();
  for (MaskEntry& e : mask_file().entries)
    if (e.boot && !e.started) start_entry(e);
}

// Forgets the entries and flags but does not end the programs. The next use reads the file again,
// and a later initialisation starts the boot entries anew.
void stop_kms() { mask_file() = MaskFile{}; }

// The names ending in "$" belong to the handlers that return a string through s_assign_top.
const ExecBuiltin kms_builtins_rows[] = {
    {"send.bucket", bi_send_bucket},
    {"receive.bucket$", bi_receive_bucket},
    {"send.wait", bi_send_wait},
    {"kms.send", bi_kms_send},
    {"kms.receive$", bi_kms_receive},
    {"kms.receive.buffer", bi_kms_receive_buffer},
    {"kms.add.mask", bi_kms_add_mask},
    {"kms.delete.mask", bi_kms_delete_mask},
    {"kms.init", bi_kms_init},
};
// The extern declaration in proc_builtins.h gives this constant external linkage, which a const at
// namespace scope lacks by default.
const ExecBuiltinTable kms_builtins = kms_builtins_rows;
