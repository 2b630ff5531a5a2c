// The Java VM inside this test process: executeStaticJavaMethod runs only
// static void methods and reports what Java throws; Java's own division by
// zero stays inside Java while a native fault still takes the emergency
// path installed before the VM; the stop leaves no daemon thread and no
// queue. One Java VM for all of it (a process can make only one).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "general/lib/al_1/env/al_emergency.h"
#include "logic/mir/mir/builtins/bi_java.h"
#include "test/support/kse_test.h"

namespace bi_java_exec_test {

namespace {

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string name = ksetest::read_file(std::string("/proc/self/task/") + e->d_name + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

bool has_thread(const std::string& prefix) {
  for (const std::string& n : thread_names())
    if (n.rfind(prefix, 0) == 0) return true;
  return false;
}

// A Java thread's name reaches the kernel only once the thread itself runs,
// a moment after the start returns: wait for it, up to five seconds.
bool thread_appears(const std::string& prefix) {
  for (int i = 0; i < 500; ++i) {
    if (has_thread(prefix)) return true;
    usleep(10000);
  }
  return false;
}

TEST(JavaVmInProcess, StaticVoidMethodsRunAndTheStopLeavesNothing) {
  ASSERT_TRUE(ksetest::file_exists(ksetest::binary_dir() + "/java/kjvmi.jar")) << "built without a JDK";
  ksetest::TempDir root("java_root");
  ksetest::make_dirs(root.path() + "/java");
  ASSERT_EQ(symlink((ksetest::binary_dir() + "/java/kjvmi.jar").c_str(), (root.path() + "/java/kjvmi.jar").c_str()), 0);
  ksetest::ScopedEnv kse("KSE", root.path());
  ksetest::ScopedEnv libs("KSE_LIB_PATH", ksetest::binary_dir() + "/lib");
  ksetest::ScopedEnv classes("KSE_CLASSPATH", ksetest::binary_dir() + "/java-test/kjvmi_test.jar");
  ksetest::ScopedEnv home("JAVA_HOME", nullptr);
  init_emergency();  // before the VM, which chains to it for faults not its own
  // Error records go to standard error here.
  ::testing::internal::CaptureStderr();
  const int started = checkForJvmIsRunning(nullptr);
  std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(started, 0) << logged;
  EXPECT_TRUE(thread_appears("kelovm-dispatch"));

  struct Case {
    const char* method;
    const char* signature;
    int a, b;
    int result;
    const char* logged;  // "" nothing
  };
  const Case cases[] = {
      {"notVoid", "()I", 0, 0, -1, "Only static void method calls are supported"},
      {"lastRemembered", "(I)I", 0, 0, -1, "Only static void method calls are supported"},
      {"remember", "(I)V", 77, 0, 0, ""},
      {"checkLast", "(I)V", 77, 0, 0, ""},
      {"checkLast", "(I)V", 78, 0, -1, "Exception occured in kjvmitest.Calls checkLast"},
      {"throwing", "()V", 0, 0, -1, "Exception occured in kjvmitest.Calls throwing"},
      {"noSuchMethod", "()V", 0, 0, -1, "Exception occured in kjvmitest.Calls noSuchMethod"},
      // Java's division by zero is Java's: an ArithmeticException, not
      // the machine's floating-point or emergency handling.
      {"divideVoid", "(II)V", 1, 0, -1, "Exception occured in kjvmitest.Calls divideVoid"},
      {"divideVoid", "(II)V", 9, 3, 0, ""},
      {"checkLast", "(I)V", 3, 0, 0, ""},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(executeStaticJavaMethod("kjvmitest.Calls", c.method, c.signature, c.a, c.b), c.result) << c.method;
    logged = ::testing::internal::GetCapturedStderr();
    if (*c.logged != '\0')
      EXPECT_NE(logged.find(c.logged), std::string::npos) << c.method << ": " << logged;
    else
      EXPECT_EQ(logged, "") << c.method;
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(executeStaticJavaMethod("kjvmitest.NoSuchClass", "run", "()V"), -1);
  logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("Unable to load class: kjvmitest.NoSuchClass"), std::string::npos) << logged;

  // A native fault once the VM runs: the JVM hands it on to the emergency
  // path, which ends the process with 255.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        volatile int* wild = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(16));
        *wild = 1;
      },
      ::testing::ExitedWithCode(255), "");

  // The stop: the daemon threads end, the queues go, later calls find no
  // Java side.
  JavaQueue* q = java_create_queue(nullptr);
  const int32_t id = java_queue_id(q);
  EXPECT_EQ(javaStopVm(), 0);
  EXPECT_EQ(java_find_queue(id), nullptr);
  EXPECT_FALSE(has_thread("kelovm-")) << ::testing::PrintToString(thread_names());
  EXPECT_EQ(executeStaticJavaMethod("kjvmitest.Calls", "remember", "(I)V", 1), -2);
  reset_emergency();
}

}  // namespace

}  // namespace bi_java_exec_test
