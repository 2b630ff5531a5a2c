// The Java bridge: numbered queues of data blocks (buckets) shared by
// application processes and Java threads, their listeners, the clean-up at
// a process's end, the java.* built-ins, and the Java side: a Java VM
// (OpenJDK through the library "javavm") with the bridge library "jvm2kvm"
// and the bridge's Java classes, started on first use.
#pragma once

#include <cstdint>

#include "logic/mir/mir/exec/exec_builtins.h"
#include "logic/mir/mir/vm/vm_cpu.h"
#include "logic/mir/mir/vm/vm_process.h"

struct JavaQueue;

// Results of the queue operations beside those the built-ins list.
enum : int {
  JAVA_PUT_FULL = -6,  // a limited queue stayed full for the whole bounded wait
};

// Event type of the event a process gets for each new bucket of a queue it
// listens to.
inline constexpr int32_t JAVA_QUEUE_EVENT = 37;

// Queue operations (main thread and Java threads alike).
JavaQueue* java_create_queue(proces_header* creator);  // null when it cannot be made
JavaQueue* java_find_queue(int32_t id);
int32_t java_queue_id(const JavaQueue* queue);
// 0; -1 no data and no header; -2 header of 1024 bytes or more; -3 no
// memory; JAVA_PUT_FULL. A limited queue that is full makes the caller wait
// for a bucket to be taken: at most wait_ms (0: not at all; below 0: until
// there is room or the queue is destroyed).
int putJavaQueueBucket(JavaQueue* queue, const char* data, int32_t length, const char* header, int wait_ms);
// The first bucket: its data (at most size bytes) into buffer, its header
// with a terminator into header (1024 bytes, or null); the data length
// copied; -2 when empty.
int getJavaQueueBucket(JavaQueue* queue, char* buffer, int32_t size, char* header);
// The first bucket's data length and its header (as above); -2 when empty.
int lookupJavaQueue(JavaQueue* queue, char* header);
// 0, or -1 when the queue is not registered.
int destroyJavaQueue(JavaQueue* queue);
// The end of an application process: the queues it owns are destroyed,
// its listeners on others removed.
void destroyJavaStructsOfProces(proces_header* proc);
// Destroys every queue (the bridge's stop).
void java_destroy_all_queues();

// Callbacks for Java threads (header buffers hold 1024 bytes).
int jvmPutBucketIntoQueue(int32_t id, const char* data, int32_t length, const char* header);
int jvmGetBucketFromQueue(int32_t id, char* buffer, int32_t size, char* header);
int jvmLookupQueue(int32_t id, char* header);
int jvmInstallListener(int32_t id);

// Where the event for a new bucket goes: the listening process's event
// queue once the display link delivers events; until a sink is set the
// event is only traced.
using JavaEventSink = void (*)(int32_t pid, int32_t event_type, int32_t queue_id, int32_t length);
void java_set_event_sink(JavaEventSink sink);
// The function a Java listener runs on the putting thread (queue id, data
// length; length 0 when the queue is destroyed).
void java_set_listener_function(void (*listener)(int32_t queue, int32_t length));
// How long a Java thread waits on a full limited queue (default -1: until
// there is room).
void java_set_put_wait(int milliseconds);
// The last queue id handed out (tests of the wrap-around).
void java_set_last_queue_id(int32_t id);

// The Java side: started on first use (attempted once); 0 when running,
// else the stored negative start result (-2 no Java runtime, bridge
// library or classes' folder; -3 the daemon classes). javaStopVm stops it
// at the machine's end.
int checkForJvmIsRunning(proces_header* proc);
int javaStopVm();
// Runs a static void method of a class (dotted name) on the calling
// thread, which is prepared for Java around the call. 0; -1 for another
// return type than "V" ("Only static void method calls are supported"),
// a class that cannot be loaded, or an exception ("Exception occured in
// %s %s", described and cleared); -2 when the Java side does not run.
int executeStaticJavaMethod(const char* class_name, const char* method, const char* signature, ...);
// The listener function of a Java listener: the daemon's
// dispatchQueueEvent with the queue id, 0 and the data length.
void jvmListenerOnQueue(int32_t queue, int32_t length);

extern const ExecBuiltinTable java_builtins;
