// The bridge library between the Java side and the virtual machine: it
// holds the virtual machine's four queue callbacks and its two log
// entries, and registers the natives of com.kelo.kelovm.KvmBridge through
// which Java code reaches them. Loaded at run time by the virtual machine.
#include <jni.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/javavm/javavm.h"

namespace {

// Header buffers of the callbacks hold 1024 bytes (1023 and a terminator).
constexpr int kHeaderBuffer = 1024;

using PutFn = int (*)(int32_t, const char*, int32_t, const char*);
using GetFn = int (*)(int32_t, char*, int32_t, char*);
using LookupFn = int (*)(int32_t, char*);
using InstallFn = int (*)(int32_t);
using DebugLogFn = void (*)(const char*, ...);
using ErrorLogFn = void (*)(const char*, int, const char*, int, const char*, ...);

// These stay null until the setters below fill them. Each native tests its own pointer first, so a
// Java call made before that gets an error code, or for the logs does nothing.
PutFn g_put = nullptr;
GetFn g_get = nullptr;
LookupFn g_lookup = nullptr;
InstallFn g_install = nullptr;
DebugLogFn g_debug = nullptr;
ErrorLogFn g_error = nullptr;

// The text is JNI's modified UTF-8, which writes a NUL character as two non-zero bytes, so the C
// string is not cut short there. A null Java string gives an empty one.
std::string utf(JNIEnv* env, jstring s) {
  if (s == nullptr) return "";
  const char* text = env->GetStringUTFChars(s, nullptr);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) env->ReleaseStringUTFChars(s, text);
  return out;
}

// A header as the callbacks take it: NUL-terminated, or null for none.
bool header_of(JNIEnv* env, jbyteArray header, std::string* out) {
  // Null and empty are kept apart: a zero-length array returns true with an empty text, so
  // put_bucket passes "" for it and a null pointer only for a null array.
  if (header == nullptr) return false;
  const jsize n = env->GetArrayLength(header);
  out->assign(static_cast<size_t>(n), '\0');
  env->GetByteArrayRegion(header, 0, n, reinterpret_cast<jbyte*>(out->data()));
  return true;
}

// The header a callback wrote into the Java buffer (at most its length).
void header_back(JNIEnv* env, jbyteArray header, const char* text) {
  if (header == nullptr) return;
  const jsize room = env->GetArrayLength(header);
  // The terminator is copied when there is room: "abc" puts 4 bytes into an array of 10 and leaves
  // the rest as it was, while an array of 3 gets just the letters.
  const jsize n = std::min<jsize>(room, static_cast<jsize>(std::strlen(text) + 1));
  env->SetByteArrayRegion(header, 0, n, reinterpret_cast<const jbyte*>(text));
}

jint put_bucket(JNIEnv* env, jclass, jint queue, jbyteArray data, jbyteArray header) {
  if (g_put == nullptr) return -1;
  // The callback gets a copy, so no Java array is held while it runs. A null data array is sent as
  // length 0.
  std::vector<char> bytes;
  if (data != nullptr) {
    bytes.resize(static_cast<size_t>(env->GetArrayLength(data)));
    env->GetByteArrayRegion(data, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
  }
  std::string h;
  const bool has_header = header_of(env, header, &h);
  return g_put(queue, bytes.data(), static_cast<int32_t>(bytes.size()), has_header ? h.c_str() : nullptr);
}

jint get_bucket(JNIEnv* env, jclass, jint queue, jbyteArray buffer, jbyteArray header) {
  if (g_get == nullptr) return -1;
  std::vector<char> bytes(buffer != nullptr ? static_cast<size_t>(env->GetArrayLength(buffer)) : 0);
  // Zeroed, so a callback that writes no header hands back an empty text.
  char h[kHeaderBuffer] = {0};
  const int rc = g_get(queue, bytes.data(), static_cast<int32_t>(bytes.size()), h);
  // A positive result is the number of bytes received and must lie within the length passed to
  // g_get. With 0 the buffer is not touched, which also covers a null buffer, but the header still
  // goes back; a negative result is returned with neither.
  if (rc > 0) env->SetByteArrayRegion(buffer, 0, rc, reinterpret_cast<const jbyte*>(bytes.data()));
  if (rc >= 0) header_back(env, header, h);
  return rc;
}

jint lookup_queue(JNIEnv* env, jclass, jint queue, jbyteArray header) {
  if (g_lookup == nullptr) return -1;
  char h[kHeaderBuffer] = {0};
  const int rc = g_lookup(queue, h);
  if (rc >= 0) header_back(env, header, h);
  return rc;
}

// Without a callback the answer is -2, not the -1 of the three natives above.
jint install_listener(JNIEnv*, jclass, jint queue) { return g_install != nullptr ? g_install(queue) : -2; }

void error_log(JNIEnv* env, jclass, jstring text) {
  // The Java text is an argument to "%s" and never the format itself, so a percent sign in it is
  // printed as it stands.
  if (g_error != nullptr) g_error("jvm2kvm", 0, "java", 0, "%s", utf(env, text).c_str());
}

void debug_log(JNIEnv* env, jclass, jstring text) {
  if (g_debug != nullptr) g_debug("%s", utf(env, text).c_str());
}

// True exactly when debug_log would pass its text on.
jboolean debug_enabled(JNIEnv*, jclass) { return g_debug != nullptr ? JNI_TRUE : JNI_FALSE; }

}  // namespace

extern "C" {

void setJvmPutBucketCallBack(PutFn f) { g_put = f; }
void setJvmGetBucketCallBack(GetFn f) { g_get = f; }
void setJvmLookupQueueCallBack(LookupFn f) { g_lookup = f; }
void setJvmInstallListenerCallBack(InstallFn f) { g_install = f; }
void setJvmDebugLog(DebugLogFn f) { g_debug = f; }
void setJvmErrorLog(ErrorLogFn f) { g_error = f; }
int retrieveVersion() { return 2; }

// Registers the natives of com.kelo.kelovm.KvmBridge on the calling
// thread, which must be prepared for Java; 0, or -1.
int registerJvmNatives() {
  auto* env = static_cast<JNIEnv*>(javavm_env());
  if (env == nullptr) return -1;
  // When no Java method is on the calling thread's stack, JNI searches the system class loader, so
  // the bridge class must be on the class path.
  jclass bridge = env->FindClass("com/kelo/kelovm/KvmBridge");
  if (bridge == nullptr) {
    env->ExceptionClear();
    return -1;
  }
  // Each signature must agree with the Java declaration and with the C++ parameters after env and
  // class: "(I[B[B)I" is an int and two byte arrays, returning an int. The casts hide a mismatch
  // from the compiler.
  const JNINativeMethod methods[] = {
      {const_cast<char*>("putBucket"), const_cast<char*>("(I[B[B)I"), reinterpret_cast<void*>(put_bucket)},
      {const_cast<char*>("getBucket"), const_cast<char*>("(I[B[B)I"), reinterpret_cast<void*>(get_bucket)},
      {const_cast<char*>("lookupQueue"), const_cast<char*>("(I[B)I"), reinterpret_cast<void*>(lookup_queue)},
      {const_cast<char*>("installListener"), const_cast<char*>("(I)I"), reinterpret_cast<void*>(install_listener)},
      {const_cast<char*>("errorLog"), const_cast<char*>("(Ljava/lang/String;)V"), reinterpret_cast<void*>(error_log)},
      {const_cast<char*>("debugLog"), const_cast<char*>("(Ljava/lang/String;)V"), reinterpret_cast<void*>(debug_log)},
      {const_cast<char*>("debugEnabled"), const_cast<char*>("()Z"), reinterpret_cast<void*>(debug_enabled)},
  };
  const jint rc = env->RegisterNatives(bridge, methods, static_cast<jint>(sizeof methods / sizeof methods[0]));
  env->DeleteLocalRef(bridge);
  if (rc != JNI_OK) {
    env->ExceptionClear();
    return -1;
  }
  return 0;
}

}  // extern "C"
