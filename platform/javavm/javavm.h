// The Java runtime's entry points as the virtual machine and the bridge
// library use them, over OpenJDK's native interface (JNI): the library
// "javavm" is loaded at run time by name, never linked into a program; it
// finds libjvm.so itself. Handles are opaque here, so that callers need no
// JNI header.
#pragma once

#include <cstdarg>

extern "C" {
// Finds and loads libjvm.so: under JAVA_HOME when that is set (only there),
// else /usr/lib/jvm/default-java, then the JDK of the `java` on PATH. 0;
// -1 with the reason in why (size bytes). libjvm.so is never unloaded: a
// Java VM cannot be destroyed and created again in one process.
using JavaVmLoadFn = int (*)(char* why, int size);
// The first call creates the Java VM on the calling thread (the class path
// is the CLASSPATH variable of the process, -Xrs); later calls attach a
// thread that is not yet attached. Calls nest per thread. 0, or -1.
using PrepareThreadForJavaFn = int (*)();
// Detaches the thread when its outermost PrepareThreadForJava attached it;
// the thread that created the VM and Java threads stay attached.
using UnprepareThreadForJavaFn = void (*)();
// A class by its dotted name, kept as a global reference until javavm_stop;
// null when it cannot be loaded (the exception is cleared).
using FindClassFn = void* (*)(const char* dotted_name);
// Runs a static void method; 0, or -1 when the method is not found or it
// threw (the exception stays pending for the three calls below).
using ExecuteJavaStaticMethodVFn = int (*)(void* cls, const char* method, const char* signature, va_list args);
using ExceptionOccurredFn = int (*)();
using ExceptionDescribeFn = void (*)();
using ExceptionClearFn = void (*)();
// The running VM's java.specification.version into out; 0 or -1.
using JavaSpecificationVersionFn = int (*)(char* out, int size);
// The end: the classes are released and the creating thread detached.
using JavaVmStopFn = void (*)();
// The calling thread's JNIEnv* (null when it is not attached): for the
// bridge library, which registers its natives through it.
using JavaVmEnvFn = void* (*)();

int javavm_load(char* why, int size);
int PrepareThreadForJava();
void UnprepareThreadForJava();
void* FindClass(const char* dotted_name);
int execute_java_static_methodV(void* cls, const char* method, const char* signature, va_list args);
int exceptionOccurred();
void exceptionDescribe();
void exceptionClear();
int javavm_specification_version(char* out, int size);
void javavm_stop();
void* javavm_env();
}
