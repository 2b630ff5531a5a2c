// The Java runtime's entry points over OpenJDK's invocation API: libjvm.so
// is found and loaded at run time, the VM is created by the first thread
// prepared for Java and other threads are attached and detached around
// their calls; classes and method ids are cached.
#include "platform/javavm/javavm.h"

#include <dlfcn.h>
#include <jni.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using CreateJavaVmFn = jint (*)(JavaVM**, void**, void*);

// One instance serves the whole process. The classes are the global references made by FindClass.
// The method cache is keyed by class, name and signature, so overloads get separate entries; its
// ids depend on the classes staying loaded, which is why javavm_stop empties both together.
struct Runtime {
  std::mutex mutex;  // everything below
  void* library = nullptr;
  CreateJavaVmFn create = nullptr;
  JavaVM* vm = nullptr;
  bool created = false;  // a VM is made at most once per process
  std::vector<jclass> classes;
  std::map<std::tuple<jclass, std::string, std::string>, jmethodID> methods;
};
Runtime& rt() {
  static Runtime r;
  return r;
}

// Per thread: how deep PrepareThreadForJava calls nest, and whether the
// outermost one attached the thread.
thread_local int t_depth = 0;
thread_local bool t_attached = false;
// Set on the thread whose create_vm succeeded: UnprepareThreadForJava leaves that thread attached,
// and javavm_stop detaches it.
thread_local bool t_creator = false;

bool is_file(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// libjvm.so below a JDK or JRE home folder.
std::string jvm_below(const std::string& home) {
  // The first readable file wins, so a server VM is preferred to a client one. An empty result
  // means that none was found.
  for (const char* sub : {"/lib/server/libjvm.so", "/jre/lib/server/libjvm.so", "/lib/client/libjvm.so"})
    if (is_file(home + sub)) return home + sub;
  return "";
}

// The home folder of the `java` found along PATH (bin/java resolved).
std::string home_of_java_on_path() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string list = path;
  size_t start = 0;
  // With "/a:/b" the first piece ends at 2 and start becomes 3; the second ends at 5 and start
  // becomes 6, past the size of 5, which ends the loop. An empty piece after a trailing colon is
  // skipped below.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // never the current folder
    const std::string java = dir + "/java";
    if (access(java.c_str(), X_OK) != 0) continue;
    char real[PATH_MAX];
    // The command on PATH is often a symbolic link. Without resolving it, /usr/bin/java would give
    // /usr instead of the JDK's own folder.
    if (realpath(java.c_str(), real) == nullptr) continue;
    std::string home = real;
    for (int i = 0; i < 2; ++i) {  // .../bin/java -> ...
      const size_t slash = home.rfind('/');
      if (slash == std::string::npos) return "";
      home.erase(slash);
    }
    return home;
  }
  return "";
}

// Null both before the VM exists and on a thread that is not attached. A JNIEnv is valid on its
// own thread only, so it is asked for at each call and not stored in Runtime.
JNIEnv* current_env() {
  JavaVM* vm = rt().vm;
  if (vm == nullptr) return nullptr;
  void* env = nullptr;
  return vm->GetEnv(&env, JNI_VERSION_1_8) == JNI_OK ? static_cast<JNIEnv*>(env) : nullptr;
}

// Call with the mutex held and after javavm_load has set create. The created flag is set before
// the attempt, so a failed start is not repeated.
int create_vm() {
  Runtime& r = rt();
  if (r.created || r.create == nullptr) return -1;
  r.created = true;
  // JNI ignores the CLASSPATH variable: the class path is handed over as
  // the property. -Xrs leaves SIGINT and SIGTERM to the process.
  const char* cp = std::getenv("CLASSPATH");
  std::string class_path = std::string("-Djava.class.path=") + (cp != nullptr ? cp : "");
  std::string rs = "-Xrs";
  JavaVMOption options[2];
  // The options point into class_path and rs, so both strings must live unchanged until create
  // returns.
  options[0].optionString = class_path.data();
  options[0].extraInfo = nullptr;
  options[1].optionString = rs.data();
  options[1].extraInfo = nullptr;
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = 2;
  args.options = options;
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  void* env = nullptr;
  if (r.create(&vm, &env, &args) != JNI_OK) return -1;
  r.vm = vm;
  t_creator = true;
  return 0;
}

}  // namespace

extern "C" {

int javavm_load(char* why, int size) {
  Runtime& r = rt();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.library != nullptr) return 0;
  std::string candidate;
  const char* home = std::getenv("JAVA_HOME");
  // An empty JAVA_HOME counts as unset.
  if (home != nullptr && *home != '\0') {
    candidate = jvm_below(home);
  } else {
    candidate = jvm_below("/usr/lib/jvm/default-java");
    if (candidate.empty()) {
      const std::string java_home = home_of_java_on_path();
      if (!java_home.empty()) candidate = jvm_below(java_home);
    }
  }
  if (candidate.empty()) {
    std::snprintf(why, static_cast<size_t>(size), "no libjvm.so under %s",
                  home != nullptr && *home != '\0' ? home : "/usr/lib/jvm/default-java or the java on PATH");
    return -1;
  }
  // RTLD_NODELETE: the VM's threads run in the library until the process ends.
  void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (library == nullptr) {
    std::snprintf(why, static_cast<size_t>(size), "%s", dlerror());
    return -1;
  }
  r.create = reinterpret_cast<CreateJavaVmFn>(dlsym(library, "JNI_CreateJavaVM"));
  if (r.create == nullptr) {
    std::snprintf(why, static_cast<size_t>(size), "%s has no JNI_CreateJavaVM", candidate.c_str());
    return -1;
  }
  // Stored last: after a failure above it is still null, so the next call searches again instead
  // of reporting success.
  r.library = library;
  return 0;
}

int PrepareThreadForJava() {
  Runtime& r = rt();
  // A nested call only counts, since the outermost one has already attached the thread.
  if (t_depth > 0) {
    ++t_depth;
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Check and creation share one lock, so two first callers cannot both try to create the VM.
    // JNI_CreateJavaVM attaches its calling thread, hence no attach on this path.
    if (r.vm == nullptr) {
      if (create_vm() != 0) return -1;
      t_depth = 1;
      return 0;
    }
  }
  // A thread that already has an environment, such as a Java thread, is left with t_attached
  // false, so the matching unprepare does not detach it.
  if (current_env() == nullptr) {
    void* env = nullptr;
    if (r.vm->AttachCurrentThreadAsDaemon(&env, nullptr) != JNI_OK) return -1;
    t_attached = true;
  }
  t_depth = 1;
  return 0;
}

void UnprepareThreadForJava() {
  if (t_depth == 0) return;
  // At depth 2 the first call stops here with 1 left; the second reaches 0 and goes on to detach.
  // A call without a matching prepare has already returned.
  if (--t_depth > 0) return;
  if (t_attached && !t_creator) {
    rt().vm->DetachCurrentThread();
    t_attached = false;
  }
}

void* FindClass(const char* dotted_name) {
  JNIEnv* env = current_env();
  if (env == nullptr || dotted_name == nullptr) return nullptr;
  std::string name = dotted_name;
  // JNI wants slashes: "java.lang.System" becomes "java/lang/System".
  for (char& c : name)
    if (c == '.') c = '/';
  jclass local = env->FindClass(name.c_str());
  if (local == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  // A local reference is good on this thread only and would pile up on a long-attached native
  // thread; the global one can be used from any attached thread.
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  std::lock_guard<std::mutex> lock(rt().mutex);
  rt().classes.push_back(global);
  return global;
}

// The signature must describe a static void method, and args must hold exactly the values it
// names, as JNI reads them by it.
int execute_java_static_methodV(void* cls, const char* method, const char* signature, va_list args) {
  JNIEnv* env = current_env();
  if (env == nullptr || cls == nullptr || method == nullptr || signature == nullptr) return -1;
  auto klass = static_cast<jclass>(cls);
  jmethodID id = nullptr;
  {
    std::lock_guard<std::mutex> lock(rt().mutex);
    auto it = rt().methods.find({klass, method, signature});
    if (it != rt().methods.end()) id = it->second;
  }
  if (id == nullptr) {
    // Looked up without the lock, because this call may initialise the class and so run Java code
    // that could come back here; the mutex is not recursive. Two threads may both look up the same
    // method, and they store the same id.
    id = env->GetStaticMethodID(klass, method, signature);
    if (id == nullptr) return -1;  // NoSuchMethodError stays pending
    std::lock_guard<std::mutex> lock(rt().mutex);
    rt().methods[{klass, method, signature}] = id;
  }
  env->CallStaticVoidMethodV(klass, id, args);
  return env->ExceptionCheck() ? -1 : 0;
}

int exceptionOccurred() {
  JNIEnv* env = current_env();
  return env != nullptr && env->ExceptionCheck() ? 1 : 0;
}

void exceptionDescribe() {
  if (JNIEnv* env = current_env()) env->ExceptionDescribe();
}

void exceptionClear() {
  if (JNIEnv* env = current_env()) env->ExceptionClear();
}

int javavm_specification_version(char* out, int size) {
  JNIEnv* env = current_env();
  if (env == nullptr || size <= 0) return -1;
  jclass system = env->FindClass("java/lang/System");
  if (system == nullptr) {
    env->ExceptionClear();
    return -1;
  }
  jmethodID get = env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
  jstring key = env->NewStringUTF("java.specification.version");
  auto value = get != nullptr && key != nullptr ? static_cast<jstring>(env->CallStaticObjectMethod(system, get, key))
                                                : nullptr;
  int rc = -1;
  if (value != nullptr && !env->ExceptionCheck()) {
    const char* text = env->GetStringUTFChars(value, nullptr);
    if (text != nullptr) {
      std::snprintf(out, static_cast<size_t>(size), "%s", text);
      env->ReleaseStringUTFChars(value, text);
      rc = 0;
    }
  }
  // One clear covers a failure in any step above, so the query leaves no exception pending for the
  // caller.
  env->ExceptionClear();
  if (value != nullptr) env->DeleteLocalRef(value);
  if (key != nullptr) env->DeleteLocalRef(key);
  env->DeleteLocalRef(system);
  return rc;
}

// Handles from FindClass are invalid after this. The vm pointer and the created flag stay set, so
// a later PrepareThreadForJava attaches to the same VM and does not make a new one.
void javavm_stop() {
  Runtime& r = rt();
  JNIEnv* env = current_env();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (env != nullptr)
      for (jclass c : r.classes) env->DeleteGlobalRef(c);
    r.classes.clear();
    r.methods.clear();
  }
  if (env != nullptr && t_creator) {
    r.vm->DetachCurrentThread();
    t_creator = false;
    t_depth = 0;
  }
}

void* javavm_env() { return current_env(); }

}  // extern "C"
