// The Java bridge queues: the queue registry and its ids, buckets put and
// taken by application processes (main thread) and Java threads, limited
// queues, virtual-machine and Java listeners, the wake-up of a listening
// process through IpcWait, the clean-up at a process's end, and the java.*
// queue built-ins. The Java VM's start and stop and the static method
// calls are in bi_java_vm.cpp.
//
// A full limited queue blocks a putting Java thread until a bucket is
// taken or the queue is destroyed, but never the virtual machine: a put
// from the main thread, which is the one that would take the bucket, fails
// at once (java.put.bucket -11) instead of hanging the machine.
#include "logic/mir/mir/builtins/bi_java.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_log.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/shm/al_semaphore.h"
#include "logic/mir/mir/builtins/bi_java_int.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_value.h"

// One message on a queue. The data keeps its own length, so it may hold NUL bytes; the header is
// taken from a NUL-terminated text and ends at its first NUL.
struct JavaBucket {
  std::string data;
  std::string header;  // 0 to 1023 bytes
  // Given by the queue under its mutex at the moment of the put, so the order in the deque is also
  // the order of the numbers.
  uint32_t sequence;
};

// The registry holds a shared pointer to each queue until destroyJavaQueue removes it. A caller
// that got its own shared pointer from find can finish its work on a queue that has been destroyed
// meanwhile; the destroyed flag tells a put that was waiting.
struct JavaQueue {
  int32_t id = 0;
  int listener_kind = 0;  // 0 none, 1 a process listens, 2 the Java side listens
  // Read only while a process listens. With 0 the creating process stays the owner, and the end of
  // the listener's process takes away just the listener.
  int ownership = 1;      // the listening process owns the queue
  SyncObject* wake = nullptr;
  int32_t listener_pid = 0;
  int listener_type = 0;  // 1 java.install.listener, 2 the return queue's listener
  void (*wake_pid)(int32_t pid) = nullptr;  // type 2: wakes the process a bucket names
  std::deque<JavaBucket> buckets;
  uint32_t notify = 0;  // sequence number of the oldest bucket not yet announced
  std::mutex mutex;     // buckets and listener fields
  // Signalled when a bucket leaves a limited queue, and for all waiters when the limit is lifted
  // or the queue is destroyed. A waiter tests the condition again under the mutex.
  std::condition_variable room;
  // Set from queue_limit at creation; a Java listener lifts it to -1 later.
  int32_t limit = -1;  // pending buckets allowed; -1 unlimited
  uint32_t sequence = 0;
  int32_t creator_pid = 0;  // 0: the bridge's own queues and those of the Java side
  bool destroyed = false;
};

namespace {

// Without the NUL. Buffers that receive a header need kHeaderMax + 1 bytes, since the copying
// functions are not told the buffer's size.
constexpr int32_t kHeaderMax = 1023;
constexpr int32_t kQueueSizeMax = 128;

// State shared by all queues. The list mutex guards the queue list and the choice of ids; the log
// mutex keeps messages of different threads apart.
struct Registry {
  std::mutex list;  // never held together with a queue's mutex
  std::vector<std::shared_ptr<JavaQueue>> queues;  // newest first
  int32_t last_id = 0;
  // Set when the ids start again at 1. Until then java_create_queue takes the next number without
  // searching the list for it.
  bool wrapped = false;
  bool size_lowered = false;  // java_queue_size was lowered to 128
  bool size_unusable = false;
  JavaEventSink sink = nullptr;
  void (*java_listener)(int32_t, int32_t) = nullptr;
  // Negative waits without end, 0 fails at once, a positive value is the longest wait in
  // milliseconds.
  int put_wait_ms = -1;  // Java threads wait until there is room
  std::mutex log;
};
// Built at the first call, which C++ makes safe between threads, so no initialisation order has to
// be kept.
Registry& reg() {
  static Registry r;
  return r;
}

bool tracing() { return java_tracing(); }

}  // namespace

bool java_tracing() { return (DEBUG_LEVEL & 0x8000000) != 0; }

// Formats into a local buffer before taking the log mutex, so the lock covers the output alone.
// Text beyond 8191 bytes is cut.
void jsh_mesg(const char* format, ...) {
  char text[8192];
  if (format == nullptr) {
    std::snprintf(text, sizeof text, "Empty message string\n");
  } else {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  }
  std::lock_guard<std::mutex> lock(reg().log);
  kvs_mesg_to_stderr("J", "", text);
}

void errorLog(const char* file, int line, const char* function, int flags, const char* format, ...) {
  char text[8192];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> lock(reg().log);
  // The finished text goes through "%s", so a percent sign in it is not taken for another
  // conversion.
  log_mesg(file, line, function, flags, "%s", text);
}

namespace {

// The shared pointer is copied under the list mutex, so the queue cannot be freed between the
// search and its use by the caller. Null means no queue has this id.
std::shared_ptr<JavaQueue> find(int32_t id) {
  std::lock_guard<std::mutex> lock(reg().list);
  for (const auto& q : reg().queues)
    if (q->id == id) return q;
  if (tracing()) jsh_mesg("Could not find queue for id %d\n", static_cast<int>(id));
  return nullptr;
}

// The caller holds the list mutex; locking it again here would deadlock, as std::mutex is not
// recursive.
bool id_in_use(int32_t id) {
  for (const auto& q : reg().queues)
    if (q->id == id) return true;
  return false;
}

// The queue size setting: -1 unlimited; above 128 lowered for good.
int32_t queue_limit() {
  Registry& r = reg();
  if (r.size_unusable) return -1;
  char value[32];
  int32_t size = -1;
  // The resource comes first; the environment variable is looked at only when the resource gives
  // no value. With neither, the size stays -1.
  if (al_getres_by_name("java_queue_size", value, sizeof value) == 1)
    size = static_cast<int32_t>(std::atol(value));
  else if (const char* e = std::getenv("JAVA_QUEUE_SIZE"))
    size = static_cast<int32_t>(std::atol(e));
  if (size > kQueueSizeMax) {
    // The message appears once, but the lowering applies to every new queue: with a setting of 500
    // each queue gets 128.
    if (!r.size_lowered)
      JAVA_ERROR("Setting java_queue_size from %d to maximum value of %d\n", static_cast<int>(size), kQueueSizeMax);
    r.size_lowered = true;
    size = kQueueSizeMax;
  }
  return size;
}

// Without a sink the event is only traced. Callers must not hold the queue's mutex, as the sink
// may use the queue.
void queue_event(int32_t pid, int32_t id, int32_t length) {
  if (reg().sink != nullptr) {
    reg().sink(pid, JAVA_QUEUE_EVENT, id, length);
  } else if (tracing()) {
    jsh_mesg("event %d for process %d: queue %d, length %d\n", static_cast<int>(JAVA_QUEUE_EVENT),
             static_cast<int>(pid), static_cast<int>(id), static_cast<int>(length));
  }
}

// Run by IpcWait on the main thread for each signal of a queue's wake-up
// semaphore: the next bucket not yet announced becomes an event for the
// listening process; on the return queue, the process the first bucket
// names is woken.
void JavaQueueCallBack(int, void* argument) {
  // The argument carries the queue's id and not its address, so a signal that comes after the
  // queue was destroyed simply finds nothing.
  const int32_t id = static_cast<int32_t>(reinterpret_cast<intptr_t>(argument));
  std::shared_ptr<JavaQueue> q = find(id);
  if (q == nullptr) return;
  int32_t length = 0, pid = 0;
  // Copied under the mutex and called after it is released, so that the woken side can use the
  // queue without a deadlock.
  void (*wake_pid)(int32_t) = nullptr;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    // A process that took its result wakes the one the next bucket names,
    // so the return queue may be empty by the time its wake-up comes.
    if (q->buckets.empty() && q->listener_type == 2) return;
    if (q->buckets.empty()) {
      JAVA_ERROR("No bucket on queue available, synchronization failure!");
      return;
    }
    if (q->listener_kind != 1) return;
    if (q->listener_type == 2) {
      // The return queue: the first bucket's header ":<pid>" names the
      // process to wake, which then looks for its bucket itself. A bucket
      // that names no process can never be taken; it is dropped, or it
      // would hold every answer queued behind it.
      long named = 0;
      while (!q->buckets.empty()) {
        const std::string& header = q->buckets.front().header;
        char* end = nullptr;
        // ":4711" names process 4711. ":" and "4711" never reach strtol and leave end null; ":12x"
        // stops at the x. The test below turns all three down.
        named = header.size() > 1 && header[0] == ':' ? std::strtol(header.c_str() + 1, &end, 10) : 0;
        if (end != nullptr && *end == '\0' && named > 0 && named <= INT32_MAX) break;
        JAVA_ERROR("Wrong message header\n");
        q->buckets.pop_front();
        // A dropped bucket makes room just as a taken one does, so one blocked put may go on.
        if (q->limit >= 0) q->room.notify_one();
      }
      if (q->buckets.empty()) return;
      pid = static_cast<int32_t>(named);
      wake_pid = q->wake_pid;
    } else if (q->listener_type == 1) {
      for (const JavaBucket& b : q->buckets) {
        // The signed difference keeps the order right when the 32-bit counter wraps: with notify
        // 4294967295, bucket 2 gives 3 and counts as new, while bucket 4294967294 gives -1 and was
        // announced before.
        if (static_cast<int32_t>(b.sequence - q->notify) >= 0) {
          length = static_cast<int32_t>(b.data.size());
          // Each signal announces one bucket: with 5, 6 and 7 queued and notify 6, the length of 6
          // is reported and notify becomes 7. If no bucket is new, the event still goes out with
          // length 0.
          q->notify = b.sequence + 1;
          break;
        }
      }
      pid = q->listener_pid;
    } else {
      return;
    }
  }
  if (wake_pid != nullptr)
    wake_pid(pid);
  else
    queue_event(pid, id, length);
}

// Removes a process's listener (kind 1); the queue's mutex is held.
void remove_vm_listener(JavaQueue* q) {
  if (q->wake != nullptr) {
    // The semaphore leaves IpcWait before it is destroyed, so the wait never holds a destroyed
    // object. Clearing wake under the mutex also stops later puts from releasing it.
    al_so_remove_from_ipcwait(q->wake);
    al_so_destroy(q->wake);
  }
  q->wake = nullptr;
  q->listener_kind = 0;
  q->listener_pid = 0;
  q->listener_type = 0;
  q->wake_pid = nullptr;
}

// Makes the wake-up semaphore and hands it to IpcWait first; the listener fields are set only when
// both worked, so a failure leaves the queue without a listener.
int install_vm_listener(JavaQueue* q, int32_t pid, int ownership, int type = 1, void (*wake_pid)(int32_t) = nullptr) {
  std::lock_guard<std::mutex> lock(q->mutex);
  if (q->listener_kind != 0) {
    JAVA_ERROR("Already installed listener on queue %d\n", static_cast<int>(q->id));
    // Installing again over a process listener of type 1 counts as success but leaves the first
    // listener and its pid in place. A return queue's listener or a Java listener gives -1.
    return q->listener_kind == 1 && q->listener_type == 1 ? 0 : -1;
  }
  SyncObject* wake = nullptr;
  if (al_so_create(&wake, AL_SO_SEMAPHORE | AL_SO_LOCKED, nullptr) != 0) return -1;
  if (al_so_add_to_ipcwait(wake, JavaQueueCallBack, reinterpret_cast<void*>(static_cast<intptr_t>(q->id))) != 0) {
    al_so_destroy(wake);
    return -1;
  }
  q->wake = wake;
  q->listener_kind = 1;
  q->listener_type = type;
  q->wake_pid = wake_pid;
  q->listener_pid = pid;
  q->ownership = ownership;
  // Starts at the oldest bucket still queued, or at the number the next put will get. With 5 to 7
  // waiting, notify is 5 and the loop below releases three times.
  q->notify = q->buckets.empty() ? q->sequence : q->buckets.front().sequence;
  // One release for each waiting bucket, matching the one release of each put, so that buckets put
  // before the listener came are announced too.
  for (size_t i = 0; i < q->buckets.size(); ++i) al_so_release(wake);
  return 0;
}

// 0 when no process is running, the same value that marks a queue without a creating process.
int32_t current_pid() { return cpu.proc != nullptr ? cpu.proc->pid : 0; }

// Stores the result and returns its type code, so a built-in can end with a single return.
int ret(int32_t v) {
  ret_lval(v);
  return RET_LONG;
}

// ---- Built-ins ------------------------------------------------------------

int bi_new_queue(int) {
  const int rc = checkForJvmIsRunning(cpu.proc);
  if (rc < 0) return ret(rc);
  JavaQueue* q = java_create_queue(cpu.proc);
  return ret(q != nullptr ? q->id : -4);
}

// A missing argument is looked up as id 0. The result is -4 for an unknown queue and -5 when it
// left the registry between the search and the removal.
int bi_destroy_queue(int argc) {
  std::shared_ptr<JavaQueue> q = find(argc > 0 ? get_lval(vm_arg(0)) : 0);
  if (q == nullptr) return ret(-4);
  return ret(destroyJavaQueue(q.get()) == 0 ? 0 : -5);
}

int bi_install_listener(int argc) {
  std::shared_ptr<JavaQueue> q = find(argc > 0 ? get_lval(vm_arg(0)) : 0);
  if (q == nullptr) return ret(-4);
  // Without the second argument the listener owns the queue; any value other than 0 is stored as
  // 1.
  const int ownership = argc > 1 ? (get_lval(vm_arg(1)) != 0 ? 1 : 0) : 1;
  return ret(install_vm_listener(q.get(), current_pid(), ownership) == 0 ? 0 : -5);
}

int bi_uninstall_listener(int argc) {
  std::shared_ptr<JavaQueue> q = find(argc > 0 ? get_lval(vm_arg(0)) : 0);
  if (q == nullptr) return ret(-4);
  // Held over the checks and the removal, so the listener that was checked is the one removed;
  // remove_vm_listener relies on this lock.
  std::lock_guard<std::mutex> lock(q->mutex);
  if (q->listener_kind == 0) {
    JAVA_ERROR("No listener installed\n");
    return ret(-5);
  }
  if (q->listener_kind != 1) {
    JAVA_ERROR("Only possible to uninstall KVM listeners\n");
    return ret(-5);
  }
  // Only the process that installed the listener may remove it.
  if (q->listener_pid != current_pid()) {
    JAVA_ERROR("Cannot uninstall listener which is installed by another process");
    return ret(-5);
  }
  remove_vm_listener(q.get());
  return ret(0);
}

int bi_put_bucket(int argc) {
  std::shared_ptr<JavaQueue> q = find(argc > 0 ? get_lval(vm_arg(0)) : 0);
  if (q == nullptr) return ret(-4);
  char* data = nullptr;
  int32_t size = 0;
  if (argc < 3 || get_sval(vm_arg(1), &data, &size, 1) < 0) return ret(-5);
  std::string text(data != nullptr ? data : "", static_cast<size_t>(size > 0 ? size : 0));
  // The length is kept between 0 and the text's own size: for "abc", 10 becomes 3 and -1 becomes
  // 0.
  const int32_t length = std::max<int32_t>(0, std::min<int32_t>(get_lval(vm_arg(2)), static_cast<int32_t>(text.size())));
  std::string header;
  if (argc > 3) {
    char* h = nullptr;
    int32_t hsize = 0;
    if (get_sval(vm_arg(3), &h, &hsize, 1) < 0) return ret(-5);
    header.assign(h != nullptr ? h : "", static_cast<size_t>(hsize > 0 ? hsize : 0));
  }
  const int rc = putJavaQueueBucket(q.get(), text.data(), length, argc > 3 ? header.c_str() : nullptr, 0);
  // Moves the put's errors below the -4 and -5 used above: -1 nothing to put becomes -6, -2 header
  // too long -7, -3 out of memory -8.
  return ret(rc == 0 ? 0 : rc - 5);
}

// Returns the bytes copied, or -1 for an unknown queue, -2 when the target is no usable string
// variable, -4 for an empty queue. These checks come before the bucket is taken, so a wrong target
// loses nothing.
int bi_get_bucket(int argc) {
  std::shared_ptr<JavaQueue> q = find(argc > 0 ? get_lval(vm_arg(0)) : 0);
  if (q == nullptr) return ret(-1);
  char* address = nullptr;
  int32_t size = 0;
  if (argc < 3 || !(vm_arg(1)->flags & symflags::STRING) || get_adrs_and_size(vm_arg(1), &address, &size) < 0 ||
      address == nullptr)
    return ret(-2);
  // The smaller of the variable's size and the requested length: a size of 80 with a request for
  // 200 gives 80.
  const int32_t limit = std::max<int32_t>(0, std::min(size, get_lval(vm_arg(2))));
  char header[kHeaderMax + 1];
  const int rc = getJavaQueueBucket(q.get(), address, limit, header);
  if (rc < 0) return ret(rc == -2 ? -4 : -3);
  if (argc > 3) put_sval(vm_arg(3), header, -1);
  return ret(rc);
}

// Leaves the bucket in the queue and returns its full data size, so a program can learn the size
// before it calls java.get.bucket.
int bi_lookup_queue(int argc) {
  std::shared_ptr<JavaQueue> q = find(argc > 0 ? get_lval(vm_arg(0)) : 0);
  if (q == nullptr) return ret(-1);
  char header[kHeaderMax + 1];
  const int rc = lookupJavaQueue(q.get(), header);
  if (rc < 0) return ret(rc == -2 ? -4 : -3);
  if (argc > 1) put_sval(vm_arg(1), header, -1);
  return ret(rc);
}

}  // namespace

// Installed with pid 0 and no ownership: the listener belongs to no process, and the process to
// wake comes from each bucket's header.
int java_install_return_listener(JavaQueue* queue, void (*wake)(int32_t pid)) {
  return install_vm_listener(queue, 0, 0, 2, wake);
}

// The pointer returned belongs to the registry and is valid until the queue is destroyed. Null
// means there was no memory for it.
JavaQueue* java_create_queue(proces_header* creator) {
  std::shared_ptr<JavaQueue> q;
  try {
    q = std::make_shared<JavaQueue>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  q->creator_pid = creator != nullptr ? creator->pid : 0;
  q->limit = queue_limit();
  Registry& r = reg();
  {
    std::lock_guard<std::mutex> lock(r.list);
    int32_t id = r.last_id;
    // Counts on from the last id. After 2147483647 comes 1, and from then on ids still in use are
    // skipped: if 1 and 2 are taken, the queue gets 3.
    for (;;) {
      if (id == INT32_MAX) {
        id = 1;
        r.wrapped = true;
      } else {
        ++id;
      }
      if (!r.wrapped || !id_in_use(id)) break;
    }
    r.last_id = id;
    q->id = id;
    // Done under the same lock as the choice of the id, so two threads cannot end up with the same
    // one.
    r.queues.insert(r.queues.begin(), q);
  }
  if (tracing()) jsh_mesg("Created queue with id %d\n", static_cast<int>(q->id));
  return q.get();
}

// The caller gets no share in the queue; the pointer is good only while the registry keeps it.
// Null when the id is unknown.
JavaQueue* java_find_queue(int32_t id) { return find(id).get(); }
int32_t java_queue_id(const JavaQueue* queue) { return queue != nullptr ? queue->id : 0; }

// Returns 0, -1 when there is neither data nor header, -2 for a header that is too long, -3
// without memory, or JAVA_PUT_FULL when the queue has no room or was destroyed. A bucket with only
// a header is allowed.
int putJavaQueueBucket(JavaQueue* q, const char* data, int32_t length, const char* header, int wait_ms) {
  if ((data == nullptr || length <= 0) && (header == nullptr || header[0] == '\0')) return -1;
  const size_t header_length = header != nullptr ? std::strlen(header) : 0;
  if (header_length > static_cast<size_t>(kHeaderMax)) return -2;
  // The texts are copied before the mutex is taken, so large data does not hold up other threads
  // and a failed allocation leaves the queue unchanged.
  JavaBucket b;
  try {
    if (data != nullptr && length > 0) b.data.assign(data, static_cast<size_t>(length));
    if (header != nullptr) b.header.assign(header, header_length);
  } catch (const std::bad_alloc&) {
    return -3;
  }
  if (tracing()) {
    const int shown = std::min<int>(32, static_cast<int>(b.data.size()));
    jsh_mesg("putJavaQueueBucket(%d, \"%*.*s\", \"%.*s\") bucket size is %d\n", static_cast<int>(q->id), shown, shown,
             b.data.c_str(), static_cast<int>(b.header.size()), b.header.c_str(),
             static_cast<int>(b.data.size() + b.header.size()));
  }
  int kind;
  {
    std::unique_lock<std::mutex> lock(q->mutex);
    // True for a destroyed queue as well, or a thread waiting for room there would never wake; the
    // check after the wait then refuses the put.
    auto has_room = [q] { return q->destroyed || q->limit < 0 || static_cast<int32_t>(q->buckets.size()) < q->limit; };
    if (!has_room()) {
      if (wait_ms == 0) return JAVA_PUT_FULL;
      if (wait_ms < 0)
        q->room.wait(lock, has_room);
      else if (!q->room.wait_for(lock, std::chrono::milliseconds(wait_ms), has_room))
        return JAVA_PUT_FULL;
    }
    if (q->destroyed) return JAVA_PUT_FULL;
    // Should the insertion fail, this number is left out. The callback looks for the first bucket
    // at or after notify, so a gap does no harm.
    b.sequence = q->sequence++;
    try {
      q->buckets.push_back(std::move(b));
    } catch (const std::bad_alloc&) {
      return -3;
    }
    kind = q->listener_kind;
    // The wake-up semaphore is released under the mutex, so that a listener
    // removed by the main thread is never released after its destruction.
    if (kind == 1 && q->wake != nullptr) al_so_release(q->wake);
  }
  // Called after the mutex is released, so the listener can take the bucket at once. A bucket with
  // only a header is reported with length 0.
  if (kind == 2 && reg().java_listener != nullptr) reg().java_listener(q->id, length > 0 ? length : 0);
  return 0;
}

// Takes the bucket off the queue whole: with 100 bytes of data and a size of 40, 40 are copied and
// returned and the other 60 are lost. Returns -2 when the queue is empty.
int getJavaQueueBucket(JavaQueue* q, char* buffer, int32_t size, char* header) {
  JavaBucket b;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    if (q->buckets.empty()) return -2;
    // Moved out under the mutex; the copying to the caller's buffers then needs no lock.
    b = std::move(q->buckets.front());
    q->buckets.pop_front();
    if (q->limit >= 0) q->room.notify_one();
  }
  if (header != nullptr) {
    std::memcpy(header, b.header.data(), b.header.size());
    header[b.header.size()] = '\0';
  }
  const int32_t n = std::min<int32_t>(std::max<int32_t>(size, 0), static_cast<int32_t>(b.data.size()));
  if (buffer != nullptr && n > 0) std::memcpy(buffer, b.data.data(), static_cast<size_t>(n));
  return n;
}

// The mutex is held throughout, because the bucket stays in the queue and another thread could
// otherwise take it during the copy.
int lookupJavaQueue(JavaQueue* q, char* header) {
  std::lock_guard<std::mutex> lock(q->mutex);
  if (q->buckets.empty()) return -2;
  const JavaBucket& b = q->buckets.front();
  if (header != nullptr) {
    std::memcpy(header, b.header.data(), b.header.size());
    header[b.header.size()] = '\0';
  }
  return static_cast<int32_t>(b.data.size());
}

int destroyJavaQueue(JavaQueue* queue) {
  std::shared_ptr<JavaQueue> q;
  Registry& r = reg();
  {
    std::lock_guard<std::mutex> lock(r.list);
    // Compares addresses only and never reads through the given pointer, so a queue that is
    // already gone gives -1.
    auto it = std::find_if(r.queues.begin(), r.queues.end(), [queue](const auto& p) { return p.get() == queue; });
    if (it == r.queues.end()) return -1;
    // This share keeps the queue alive after the erase. Of two threads destroying the same queue,
    // only the one that erases it goes on.
    q = *it;
    r.queues.erase(it);
  }
  bool java_listener;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    if (q->listener_kind == 1) remove_vm_listener(q.get());
    java_listener = q->listener_kind == 2;
    q->buckets.clear();
    q->destroyed = true;
    // Wakes every put waiting for room; each finds destroyed set and returns JAVA_PUT_FULL.
    q->room.notify_all();
  }
  if (tracing()) jsh_mesg("Removed queue with id %d\n", static_cast<int>(q->id));
  if (java_listener) {
    if (r.java_listener != nullptr) r.java_listener(q->id, 0);
    if (tracing()) jsh_mesg("Java listener on queue id %d removed\n", static_cast<int>(q->id));
  }
  return 0;
}

void destroyJavaStructsOfProces(proces_header* proc) {
  if (proc == nullptr) return;
  java_waiter_ended(proc->pid);
  // Works on a copy of the list, since destroyJavaQueue takes the list mutex itself and changes
  // the list.
  std::vector<std::shared_ptr<JavaQueue>> all;
  {
    std::lock_guard<std::mutex> lock(reg().list);
    all = reg().queues;
  }
  for (const auto& q : all) {
    bool owned;
    {
      std::lock_guard<std::mutex> lock(q->mutex);
      const bool listener_owns = q->listener_kind == 1 && q->ownership && q->listener_pid != 0;
      // An owning listener comes before the creator. If process 10 made the queue and 20 listens
      // as owner, the end of 10 leaves it and the end of 20 destroys it; without ownership, the
      // end of 20 removes only the listener and the end of 10 destroys the queue.
      owned = (listener_owns ? q->listener_pid : q->creator_pid) == proc->pid;
      if (!owned && q->listener_kind == 1 && q->listener_pid == proc->pid) remove_vm_listener(q.get());
    }
    // Called after the block has released the queue's mutex, which destroyJavaQueue locks again.
    if (owned) destroyJavaQueue(q.get());
  }
}

// Covers the queues present when the copy is made; one destroyed by another thread in between is
// passed over.
void java_destroy_all_queues() {
  std::vector<std::shared_ptr<JavaQueue>> all;
  {
    std::lock_guard<std::mutex> lock(reg().list);
    all = reg().queues;
  }
  for (const auto& q : all) destroyJavaQueue(q.get());
}

// The Java side's put, which may wait for room as put_wait_ms says. -1 is an unknown queue, so the
// put's own errors move down by 2: nothing to put is -3, a header too long -4.
int jvmPutBucketIntoQueue(int32_t id, const char* data, int32_t length, const char* header) {
  std::shared_ptr<JavaQueue> q = find(id);
  if (q == nullptr) return -1;
  const int rc = putJavaQueueBucket(q.get(), data, length, header, reg().put_wait_ms);
  return rc == 0 ? 0 : rc - 2;
}

int jvmGetBucketFromQueue(int32_t id, char* buffer, int32_t size, char* header) {
  std::shared_ptr<JavaQueue> q = find(id);
  if (q == nullptr) return -1;
  const int rc = getJavaQueueBucket(q.get(), buffer, size, header);
  // An empty queue's -2 becomes -4, as -1 already means an unknown queue.
  return rc >= 0 ? rc : rc - 2;
}

int jvmLookupQueue(int32_t id, char* header) {
  std::shared_ptr<JavaQueue> q = find(id);
  if (q == nullptr) return -1;
  const int rc = lookupJavaQueue(q.get(), header);
  return rc >= 0 ? rc : rc - 2;
}

// Returns 0 also when the Java side already listens, -2 for an unknown queue and -3 when a process
// listens. Buckets already queued are not announced to the new listener.
int jvmInstallListener(int32_t id) {
  std::shared_ptr<JavaQueue> q = find(id);
  if (q == nullptr) return -2;
  std::lock_guard<std::mutex> lock(q->mutex);
  if (q->listener_kind == 1) return -3;
  if (q->listener_kind == 2) return 0;
  q->listener_kind = 2;
  if (q->limit >= 0 && tracing()) jsh_mesg("Removing queue limitation on outgoing queue, id %d\n", static_cast<int>(id));
  q->limit = -1;
  // With the limit gone, every put that was waiting for room can go on.
  q->room.notify_all();
  return 0;
}

void java_set_event_sink(JavaEventSink sink) { reg().sink = sink; }
void java_set_listener_function(void (*listener)(int32_t, int32_t)) { reg().java_listener = listener; }
void java_set_put_wait(int milliseconds) { reg().put_wait_ms = milliseconds; }
// The next queue gets the number after this one: 41 makes it 42, and 2147483647 makes the ids
// start again at 1.
void java_set_last_queue_id(int32_t id) {
  std::lock_guard<std::mutex> lock(reg().list);
  reg().last_id = id;
}

const ExecBuiltin java_builtins_rows[] = {
    {"java.new.queue", bi_new_queue},
    {"java.destroy.queue", bi_destroy_queue},
    {"java.install.listener", bi_install_listener},
    {"java.uninstall.listener", bi_uninstall_listener},
    {"java.put.bucket", bi_put_bucket},
    {"java.get.bucket", bi_get_bucket},
    {"java.lookup.queue", bi_lookup_queue},
    {"java.execute.static.method", bi_execute_static_method},
    {"java.execute.static.method.sync", bi_execute_static_method_sync},
    {"java.execute.static.method.async", bi_execute_static_method_async},
};
const ExecBuiltinTable java_builtins = java_builtins_rows;
