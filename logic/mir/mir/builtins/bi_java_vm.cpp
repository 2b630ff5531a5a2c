// The Java side of the bridge: the Java runtime library "javavm" (OpenJDK
// through JNI) and the bridge library "jvm2kvm", both loaded at run time on
// first use, the class path, the two daemon classes, the request and return
// queues, the java.execute.static.method built-ins, and the stop at the
// machine's end.
//
// This platform's departures: the class path separates its entries with
// ":"; the version check reads java.specification.version against
// kMinimumJava; the COM steps are successful no-ops (their traces are
// kept); a Java VM cannot be destroyed and made again in one process, so
// libjvm.so stays loaded until the process exits, and both of our libraries
// are built not to unload (the VM keeps pointers into them).
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "general/lib/al_1/env/al_env.h"
#include "general/lib/al_1/env/al_resource.h"
#include "general/lib/al_1/shm/al_shlib.h"
#include "logic/mir/mir/builtins/bi_java.h"
#include "logic/mir/mir/builtins/bi_java_int.h"
#include "logic/mir/mir/builtins/bi_result.h"
#include "logic/mir/mir/exec/exec_diag.h"
#include "logic/mir/mir/proc/proc.h"
#include "logic/mir/mir/vm/vm_value.h"
#include "platform/javavm/javavm.h"

#ifndef KSE_JAVA_RELEASE
#error "KSE_JAVA_RELEASE (the build's oldest supported Java) is not set"
#endif

namespace {

// The oldest java.specification.version accepted: the release the bridge's
// classes are compiled for (the build's one setting).
constexpr const char kMinimumJava[] = KSE_JAVA_RELEASE;
constexpr int32_t kNameMax = 1023;
constexpr size_t kClassPathMax = 4095;
constexpr const char kDispatcher[] = "com.kelo.kelovm.DispatchMethodListener";
constexpr const char kDaemon[] = "com.kelo.kelovm.QueueListenerDaemon";

using SetPutFn = void (*)(int (*)(int32_t, const char*, int32_t, const char*));
using SetGetFn = void (*)(int (*)(int32_t, char*, int32_t, char*));
using SetLookupFn = void (*)(int (*)(int32_t, char*));
using SetInstallFn = void (*)(int (*)(int32_t));
using SetDebugLogFn = void (*)(void (*)(const char*, ...));
using SetErrorLogFn = void (*)(void (*)(const char*, int, const char*, int, const char*, ...));
using RetrieveVersionFn = int (*)();
using RegisterNativesFn = int (*)();

struct Runtime {  // javavm
  void* handle = nullptr;
  JavaVmLoadFn load = nullptr;
  PrepareThreadForJavaFn prepare = nullptr;
  UnprepareThreadForJavaFn unprepare = nullptr;
  FindClassFn find_class = nullptr;
  ExecuteJavaStaticMethodVFn execute = nullptr;
  ExceptionOccurredFn occurred = nullptr;
  ExceptionDescribeFn describe = nullptr;
  ExceptionClearFn clear = nullptr;
  JavaSpecificationVersionFn version = nullptr;
  JavaVmStopFn stop = nullptr;
};

struct Bridge {  // jvm2kvm
  void* handle = nullptr;
  SetPutFn set_put = nullptr;
  SetGetFn set_get = nullptr;
  SetLookupFn set_lookup = nullptr;
  SetInstallFn set_install = nullptr;
  SetDebugLogFn set_debug = nullptr;
  SetErrorLogFn set_error = nullptr;
  RetrieveVersionFn retrieve_version = nullptr;
  RegisterNativesFn register_natives = nullptr;
};

struct JavaSide {
  Runtime rt;
  Bridge br;
  JavaQueue* request = nullptr;
  JavaQueue* ret = nullptr;  // execJavaReturnQueue
  void* dispatcher = nullptr;
  void* daemon = nullptr;
  bool attempted = false;
  std::atomic<bool> running{false};  // the VM runs and the classes are known (read by Java threads)
  int result = 0;
  std::set<int32_t> waiting;               // processes waiting for a Java result
  std::map<std::string, void*> classes;    // executeStaticJavaMethod's, by name
};
JavaSide& js() {
  static JavaSide s;
  return s;
}

template <typename F>
bool bind(void* handle, const char* name, F* f) {
  *f = reinterpret_cast<F>(sli_trysym(handle, name));
  return *f != nullptr;
}

void unload_libraries() {
  JavaSide& s = js();
  sli_close(s.br.handle);
  sli_close(s.rt.handle);
  s.br = Bridge{};
  s.rt = Runtime{};
}

// The Java runtime library and its entry points; -2 on failure.
int load_runtime() {
  JavaSide& s = js();
  s.rt.handle = sli_open("javavm", nullptr);
  char why[512] = "";
  if (s.rt.handle == nullptr || !bind(s.rt.handle, "javavm_load", &s.rt.load) || s.rt.load(why, sizeof why) != 0) {
    JAVA_ERROR("Unable to load java library (msjava.dll). Install Microsoft VM!");
    if (why[0] != '\0') JAVA_ERROR("javavm: %s", why);
    return -2;
  }
  Runtime& r = s.rt;
  if (!bind(r.handle, "PrepareThreadForJava", &r.prepare) || !bind(r.handle, "UnprepareThreadForJava", &r.unprepare) ||
      !bind(r.handle, "FindClass", &r.find_class) || !bind(r.handle, "execute_java_static_methodV", &r.execute) ||
      !bind(r.handle, "exceptionOccurred", &r.occurred) || !bind(r.handle, "exceptionDescribe", &r.describe) ||
      !bind(r.handle, "exceptionClear", &r.clear) || !bind(r.handle, "javavm_specification_version", &r.version) ||
      !bind(r.handle, "javavm_stop", &r.stop)) {
    JAVA_ERROR("Unable to get all shared functions in java system library");
    return -2;
  }
  return 0;
}

// The bridge library and its entry points; -2 on failure.
int load_bridge() {
  JavaSide& s = js();
  Bridge& b = s.br;
  b.handle = sli_open("jvm2kvm", nullptr);
  if (b.handle == nullptr) {
    JAVA_ERROR("Unable to open shared library: jvm2kvm (no execute permissions?)");
    return -2;
  }
  if (!bind(b.handle, "setJvmPutBucketCallBack", &b.set_put) || !bind(b.handle, "setJvmGetBucketCallBack", &b.set_get) ||
      !bind(b.handle, "setJvmLookupQueueCallBack", &b.set_lookup) ||
      !bind(b.handle, "setJvmInstallListenerCallBack", &b.set_install) ||
      !bind(b.handle, "setJvmDebugLog", &b.set_debug) || !bind(b.handle, "setJvmErrorLog", &b.set_error) ||
      !bind(b.handle, "registerJvmNatives", &b.register_natives)) {
    JAVA_ERROR("Unable to find shared functions in jvm2kvm");
    return -2;
  }
  b.set_error(errorLog);
  if (!bind(b.handle, "retrieveVersion", &b.retrieve_version)) {
    JAVA_ERROR(
        "Unable to find shared function retrieveVersion in jvm2kvm shared library!\nMake sure both the kshell and the "
        "jvm2kvm are using the same PA number!\n");
    return -2;
  }
  const int version = b.retrieve_version();
  if (version != 2) {
    JAVA_ERROR("Version mismatch between Kshell and shlib\\jvm2kvm. Expected 2, got %d\n", version);
    return -2;
  }
  if (java_tracing()) b.set_debug(jsh_mesg);
  return 0;
}

// KSE_CLASSPATH, the jars of $KSE/java in directory order, that folder,
// CLASSPATH; ':' between entries (this platform's separator).
std::string class_path() {
  std::string path;
  auto append = [&path](const std::string& entry) {
    const size_t need = entry.size() + (path.empty() ? 0 : 1);
    if (path.size() + need > kClassPathMax) return false;
    if (!path.empty()) path += ':';
    path += entry;
    return true;
  };
  if (const char* k = std::getenv("KSE_CLASSPATH"); k != nullptr && *k != '\0')
    if (!append(k)) JAVA_ERROR("Unable to prepend KSE_CLASSPATH environment var to classpath");
  const char* root = getvar("KSE");
  char folder[4096];
  std::snprintf(folder, sizeof folder, "%s/%s", root != nullptr ? root : "", "java");
  if (DIR* d = opendir(folder)) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jar") == 0)
        if (!append(std::string(folder) + "/" + name)) JAVA_ERROR("Unable to append %s to classpath", name.c_str());
    }
    closedir(d);
  }
  if (!append(folder)) JAVA_ERROR("Unable to append %s to classpath", folder);
  if (const char* c = std::getenv("CLASSPATH"); c != nullptr && *c != '\0')
    if (!append(c)) JAVA_ERROR("Unable to append CLASSPATH environment var to classpath");
  if (java_tracing()) jsh_mesg("Setting classpath to %s\n", path.c_str());
  return path;
}

// "17" against "11", "1.8" against "11": dot-separated parts as numbers,
// a missing part counting as 0.
bool version_at_least(const char* got, const char* need) {
  while (*got != '\0' || *need != '\0') {
    char* g_end = nullptr;
    char* n_end = nullptr;
    const long g = std::strtol(got, &g_end, 10);
    const long n = std::strtol(need, &n_end, 10);
    if (g != n) return g > n;
    if ((*g_end != '.' && *g_end != '\0') || (*n_end != '.' && *n_end != '\0')) return true;
    got = *g_end == '.' ? g_end + 1 : g_end;
    need = *n_end == '.' ? n_end + 1 : n_end;
  }
  return true;
}

int check_version() {
  char version[64];
  const int rc = js().rt.version(version, sizeof version);
  if (rc != 0) {
    JAVA_ERROR("Could not retrieve Java version, make sure Java is installed (retVal = %d)", rc);
    if (java_tracing()) jsh_mesg("Java not installed (ret %d)!\n", rc);
    return -2;
  }
  if (!version_at_least(version, kMinimumJava)) {
    JAVA_ERROR("Incorrect Java version, got %s, expected %s or higher", version, kMinimumJava);
    if (java_tracing()) jsh_mesg("Make sure %s %s (or higher) is installed\n\n", "Java", kMinimumJava);
    return -2;
  }
  if (java_tracing()) jsh_mesg("Java version ok, got %s, need %s or higher\n", version, kMinimumJava);
  return 0;
}

bool resource_on(const char* name, bool fallback) {
  char value[32];
  if (al_getres_by_name(name, value, sizeof value) == 1) return std::atoi(value) != 0;
  return fallback;
}

// The JVM (started with -Xrs) leaves SIGINT and SIGTERM alone and keeps
// SIGSEGV, SIGBUS, SIGILL and SIGFPE, chaining to the emergency handlers
// installed before it for faults outside Java. With override_java_signals
// the machine's stop handlers are set again, but never its SIGFPE handler:
// Java's division by zero and null checks need the JVM's own.
void signals_after_start() {
  if (resource_on("override_java_signals", false)) {
    if (java_tracing())
      jsh_mesg("Overriding signal handlers of JavaVM%s \n",
               resource_on("override_java_sigusr1", true) ? "" : " (excluding SIGUSR1)");
    struct sigaction fpe {};
    sigaction(SIGFPE, nullptr, &fpe);
    set_signalhandlers();
    sigaction(SIGFPE, &fpe, nullptr);
  } else if (java_tracing()) {
    jsh_mesg("Using Java signal handlers (for e.g. SIGFPE)\n");
  }
}

int run_static(void* cls, const char* class_name, const char* method, const char* signature, va_list args) {
  Runtime& r = js().rt;
  if (java_tracing()) jsh_mesg("Starting method %s with signature %s on C-level\n", method, signature);
  const char* close = std::strrchr(signature, ')');
  if (close == nullptr || std::strcmp(close + 1, "V") != 0) {
    JAVA_ERROR("Only static void method calls are supported");
    return -1;
  }
  const int rc = r.execute(cls, method, signature, args);
  if (rc != 0 || r.occurred()) {
    JAVA_ERROR("Exception occured in %s %s", class_name, method);
    r.describe();
    r.clear();
    return -1;
  }
  return 0;
}

int run_static_on(void* cls, const char* class_name, const char* method, const char* signature, ...) {
  va_list args;
  va_start(args, signature);
  const int rc = run_static(cls, class_name, method, signature, args);
  va_end(args);
  return rc;
}

int load_daemon_classes() {
  JavaSide& s = js();
  s.dispatcher = s.rt.find_class(kDispatcher);
  if (s.dispatcher == nullptr) JAVA_ERROR("Unable to load class: %s", kDispatcher);
  s.daemon = s.rt.find_class(kDaemon);
  if (s.daemon == nullptr) JAVA_ERROR("Unable to load class: %s", kDaemon);
  if (s.dispatcher == nullptr || s.daemon == nullptr) {
    if (java_tracing()) jsh_mesg("Failed to load Java daemon classes\n");
    return -3;
  }
  if (s.br.register_natives() != 0) {
    JAVA_ERROR("Unable to register the natives of jvm2kvm (com.kelo.kelovm.KvmBridge)");
    return -3;
  }
  return 0;
}

// Stops the Java side: the queues, the daemons, the classes; 0 or -2.
int stopJavaVM() {
  JavaSide& s = js();
  if (java_tracing()) jsh_mesg("Stopping JavaVM (RNI)\n");
  if (s.rt.prepare == nullptr || s.rt.prepare() != 0) {
    JAVA_ERROR("Failed to init Java thread\n");
    return -2;
  }
  if (java_tracing()) jsh_mesg("Removing all Java queues\n");
  java_destroy_all_queues();
  s.request = s.ret = nullptr;
  if (s.daemon != nullptr) {
    if (java_tracing()) jsh_mesg("Stopping QueueListenerDaemons (if any) at Java side\n");
    run_static_on(s.daemon, kDaemon, "stopAll", "()V");
  }
  s.running = false;
  s.dispatcher = s.daemon = nullptr;
  s.classes.clear();
  java_set_listener_function(nullptr);
  s.rt.stop();
  s.rt.unprepare();
  if (java_tracing()) {
    jsh_mesg("Stopping COM connection\n");
    jsh_mesg("Stop of JavaVM succeeded\n");
  }
  return 0;
}

int startJavaVM() {
  JavaSide& s = js();
  const std::string path = class_path();
  setenv("CLASSPATH", path.c_str(), 1);
  // COM has no counterpart here: its initialisation always succeeds.
  if (s.rt.prepare() != 0) {
    JAVA_ERROR("Could not initialize Java thread frame for RNI\n");
    return -2;
  }
  if (check_version() != 0) return -2;
  signals_after_start();
  if (load_daemon_classes() != 0) return -3;
  s.running = true;
  java_set_listener_function(jvmListenerOnQueue);
  if (java_tracing()) jsh_mesg("Starting DispatchMethodListener at java side\n");
  if (run_static_on(s.dispatcher, kDispatcher, "start", "(I)V", static_cast<int>(java_queue_id(s.request))) != 0) {
    JAVA_ERROR("Unable to start dispatch method listener - Check versions of jvm2kvm and kshell");
    return -3;
  }
  s.rt.unprepare();
  if (java_tracing()) jsh_mesg("JavaVM succesfully started\n");
  return 0;
}

// The answer at the return queue's head names the process it is for.
// An answer for a process that has ended or no longer waits (its request
// outlived it) is taken off and dropped, since it would keep every answer
// behind it from its waiter; the first answer for a waiting process wakes
// that process, which takes it itself. A head with another header is left
// to the queue's listener, which reports it.
void wake_first_waiter() {
  JavaSide& s = js();
  if (s.ret == nullptr) return;
  char header[kNameMax + 1];
  while (lookupJavaQueue(s.ret, header) >= 0) {
    char* end = nullptr;
    const long named = header[0] == ':' ? std::strtol(header + 1, &end, 10) : 0;
    if (end == nullptr || *end != '\0' || named <= 0 || named > INT32_MAX) return;
    const int32_t pid = static_cast<int32_t>(named);
    proces_header* p = get_process(pid);
    if (p != nullptr && s.waiting.count(pid) != 0) {
      if (java_tracing()) jsh_mesg("java.execute.static.method: waking up process %d to check Java result\n", pid);
      if (p->state == PS_SLEEP) make_running(p);
      return;
    }
    // Only the main thread takes from the return queue: the head is still
    // the bucket just looked at.
    char text[kNameMax + 1];
    const int n = getJavaQueueBucket(s.ret, text, kNameMax, nullptr);
    if (n < 0) return;
    if (java_tracing())
      jsh_mesg("java.execute.static.method: result for process %d dropped: it no longer waits for one\n", pid);
  }
}

// The return queue's listener: a bucket came in.
void wake_waiting(int32_t) { wake_first_waiter(); }

int start() {
  JavaSide& s = js();
  if (java_tracing()) jsh_mesg("Trying to start JavaVM\n");
  int rc = load_runtime();
  if (rc == 0) rc = load_bridge();
  if (rc != 0) {
    unload_libraries();
    return rc;
  }
  s.br.set_put(jvmPutBucketIntoQueue);
  s.br.set_get(jvmGetBucketFromQueue);
  s.br.set_lookup(jvmLookupQueue);
  s.br.set_install(jvmInstallListener);
  s.request = java_create_queue(nullptr);
  rc = s.request != nullptr ? startJavaVM() : -2;
  if (rc != 0) {
    JAVA_ERROR("Unable to start the JavaVM - JVMI not available!");
    stopJavaVM();
    unload_libraries();
    return rc;
  }
  s.ret = java_create_queue(nullptr);
  if (s.ret == nullptr || java_install_return_listener(s.ret, wake_waiting) != 0) {
    stopJavaVM();
    unload_libraries();
    JAVA_ERROR("Failed to install listener to intercept return values of Java methods, return values not checked.");
  }
  return 0;
}

int ret(int32_t v) {
  ret_lval(v);
  return RET_LONG;
}

// Argument k's text without trailing blanks, at most `max` bytes.
bool stripped_text(int k, int32_t max, std::string* out) {
  char* data = nullptr;
  int32_t size = 0;
  if (get_sval(vm_arg(k), &data, &size, 1) < 0) return false;
  std::string text(data != nullptr ? data : "", static_cast<size_t>(std::max<int32_t>(size, 0)));
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.erase(nul);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (max >= 0 && static_cast<int32_t>(text.size()) > max) text.resize(static_cast<size_t>(max));
  *out = std::move(text);
  return true;
}

void put_int(std::string* b, int32_t v) { b->append(reinterpret_cast<const char*>(&v), 4); }

// Appends argument k: type, dimension count, then its value. false for a
// kind that cannot travel.
bool append_argument(std::string* b, int k) {
  Symbol* sym = vm_arg(k);
  const uint32_t kind = sym->flags & (symflags::LONG | symflags::DOUBLE | symflags::STRING);
  const char type = kind == symflags::LONG ? 'l' : kind == symflags::DOUBLE ? 'd' : kind == symflags::STRING ? 's' : 0;
  if (type == 0) return false;
  if (!(sym->flags & symflags::ARRAY)) {
    if (type == 's') {
      std::string text;
      if (!stripped_text(k, -1, &text)) return false;
      b->push_back('s');
      b->push_back(1);
      put_int(b, static_cast<int32_t>(text.size()));
      b->append(text);
    } else if (type == 'l') {
      b->push_back('l');
      b->push_back(0);
      put_int(b, get_lval(sym));
    } else {
      const double d = get_dval(sym);
      b->push_back('d');
      b->push_back(0);
      b->append(reinterpret_cast<const char*>(&d), 8);
    }
    return true;
  }
  int32_t sizes[64];
  if (sym->ndims <= 0 || sym->ndims > 64 || sym->ndims > 255) return false;
  const int n = get_dims(sym, sizes);
  char* address = nullptr;
  int32_t size = 0;
  if (get_adrs_and_size(sym, &address, &size) < 0 || address == nullptr) return false;
  int64_t expected = type == 'l' ? 4 : type == 'd' ? 8 : 1;
  for (int i = 0; i < n; ++i) expected *= sizes[i] > 0 ? sizes[i] : 0;
  if (expected != size) return false;
  b->push_back(type);
  b->push_back(static_cast<char>(n));
  for (int i = 0; i < n; ++i) put_int(b, sizes[i]);
  b->append(address, static_cast<size_t>(size));
  return true;
}

}  // namespace

bool java_request_bucket(int argc, bool wanted, bool synchronous, std::string* b) {
  if (argc < 2 || argc - 2 > 255) return false;
  b->push_back(wanted ? 2 : 1);
  if (wanted) {
    put_int(b, java_queue_id(js().ret));
    put_int(b, 0);
    put_int(b, cpu.proc != nullptr ? cpu.proc->pid : 0);
    b->push_back(synchronous ? 1 : 0);
  }
  for (int k = 0; k < 2; ++k) {
    std::string name;
    if (!stripped_text(k, kNameMax, &name)) return false;
    put_int(b, static_cast<int32_t>(name.size()));
    b->append(name);
  }
  b->push_back(static_cast<char>(argc - 2));
  for (int k = 2; k < argc; ++k)
    if (!append_argument(b, k)) return false;
  return true;
}

namespace {

// The result for this process at the return queue's head: taken and
// returned; the process sleeps on when the head names another.
int check_result(bool synchronous, int32_t* value) {
  JavaSide& s = js();
  const int32_t pid = cpu.proc != nullptr ? cpu.proc->pid : 0;
  if (java_tracing())
    jsh_mesg("java.execute.static.method: checking %s result from java\n", synchronous ? "Synchronous" : "Asynchronous");
  char header[kNameMax + 1];
  if (s.ret == nullptr || lookupJavaQueue(s.ret, header) < 0) {
    if (java_tracing()) jsh_mesg("lookupJavaQueue(execJavaReturnQueue, msgHeader) < 0\n");
    return 1;
  }
  if (header[0] != ':' || std::atol(header + 1) != pid) {
    if (java_tracing()) jsh_mesg("bufProcId != proces_header->pid\n");
    return 1;
  }
  char text[kNameMax + 1];
  const int n = getJavaQueueBucket(s.ret, text, kNameMax, nullptr);
  s.waiting.erase(pid);
  if (n < 0) {
    *value = -4;
    return 0;
  }
  text[n] = '\0';
  *value = static_cast<int32_t>(std::atol(text));
  if (java_tracing()) jsh_mesg("java.execute.static.method: got result (%d) from java\n", *value);
  // A bucket for another waiting process may have come in behind this
  // one: its wake-up has passed, so it is woken now.
  wake_first_waiter();
  return 0;
}

// mode 0 no wait, 1 synchronous, 2 asynchronous.
int execute_static_method(int argc, int mode) {
  JavaSide& s = js();
  const int rc = checkForJvmIsRunning(cpu.proc);
  if (rc < 0) return ret(rc);
  if (!s.running) return ret(-4);  // stopped after the return queue failed
  bool wait = mode != 0;
  if (wait && s.ret == nullptr) {
    if (java_tracing()) jsh_mesg("java_exec_method: waitForResult suppressed\n");
    wait = false;
  }
  const int32_t pid = cpu.proc != nullptr ? cpu.proc->pid : 0;
  if (wait && (cpu.run_flags & REENTERED) && s.waiting.count(pid) != 0) {
    cpu.run_flags &= ~static_cast<uint32_t>(REENTERED);
    int32_t value = 0;
    if (check_result(mode == 1, &value) == 0) return ret(value);
    proc_sleep_current(REPEAT | REENTERED);
    return 4;
  }
  std::string request;
  if (!java_request_bucket(argc, wait, mode == 1, &request)) return ret(-4);
  if (putJavaQueueBucket(s.request, request.data(), static_cast<int32_t>(request.size()), nullptr, 0) != 0)
    return ret(-4);
  if (!wait) {
    if (java_tracing()) jsh_mesg("java.execute.static.method: not waiting for result value, assuming success\n");
    return ret(0);
  }
  if (java_tracing()) jsh_mesg("java.execute.static.method: waiting for result (proc %d)\n", pid);
  s.waiting.insert(pid);
  proc_sleep_current(REPEAT | REENTERED);
  return 4;
}

}  // namespace

int bi_execute_static_method(int argc) { return execute_static_method(argc, 0); }
int bi_execute_static_method_sync(int argc) { return execute_static_method(argc, 1); }
int bi_execute_static_method_async(int argc) { return execute_static_method(argc, 2); }

int checkForJvmIsRunning(proces_header*) {
  JavaSide& s = js();
  if (!s.attempted) {
    s.attempted = true;
    s.result = start();
  }
  return s.result;
}

int javaStopVm() {
  JavaSide& s = js();
  if (!s.attempted || s.result != 0 || !s.running) return 0;
  const int rc = stopJavaVM();
  unload_libraries();
  return rc;
}

int executeStaticJavaMethod(const char* class_name, const char* method, const char* signature, ...) {
  JavaSide& s = js();
  if (!s.running) return -2;
  if (s.rt.prepare() != 0) {
    JAVA_ERROR("Unable to prepare RNI thread for Java\n");
    return -1;
  }
  void*& cls = s.classes[class_name];
  if (cls == nullptr) cls = s.rt.find_class(class_name);
  int rc = -1;
  if (cls == nullptr) {
    JAVA_ERROR("Unable to load class: %s", class_name);
  } else {
    va_list args;
    va_start(args, signature);
    rc = run_static(cls, class_name, method, signature, args);
    va_end(args);
  }
  s.rt.unprepare();
  return rc;
}

void java_waiter_ended(int32_t pid) {
  // Its answer, still to come or already queued, is for no one now.
  if (js().waiting.erase(pid) != 0) wake_first_waiter();
}

void jvmListenerOnQueue(int32_t queue, int32_t length) {
  JavaSide& s = js();
  if (!s.running || s.daemon == nullptr) return;
  if (s.rt.prepare() != 0) {
    JAVA_ERROR("Unable to prepare RNI thread for Java\n");
    return;
  }
  run_static_on(s.daemon, kDaemon, "dispatchQueueEvent", "(III)V", static_cast<int>(queue), 0, static_cast<int>(length));
  s.rt.unprepare();
}
