// What the Java bridge's queue file (bi_java.cpp) and its Java VM file
// (bi_java_vm.cpp) share: the two log entries, the trace switch, and the
// return queue's listener.
#pragma once

#include <cstdint>
#include <string>

struct JavaQueue;

// -dbgjvmi (debug bit 0x8000000).
bool java_tracing();
// A diagnostic line of kind "J"; "Empty message string\n" for a null
// format. Safe on any thread.
void jsh_mesg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An error record through log_mesg. Safe on any thread; handed to the
// bridge library.
void errorLog(const char* file, int line, const char* function, int flags, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
#define JAVA_ERROR(...) errorLog(__FILE__, __LINE__, __func__, 0, __VA_ARGS__)

// Installs the return queue's listener (kind 1, type 2, no listener
// process): each bucket put wakes `wake` on the main thread with the pid
// the first bucket's header names. 0, or -1.
int java_install_return_listener(JavaQueue* queue, void (*wake)(int32_t pid));

// The end of a process (destroyJavaStructsOfProces): a process that waited
// for a Java result waits no more; its answer is dropped when it comes (or
// at once when it heads the return queue), and the next waiter is woken.
void java_waiter_ended(int32_t pid);

// The request bucket of the running built-in's arguments (class, method,
// then the method's arguments), naming the return queue and the calling
// process when a result is wanted; false when an argument cannot travel.
bool java_request_bucket(int argc, bool wanted, bool synchronous, std::string* bucket);

// The java.execute.static.method built-ins (bi_java_vm.cpp).
int bi_execute_static_method(int argc);
int bi_execute_static_method_sync(int argc);
int bi_execute_static_method_async(int argc);
