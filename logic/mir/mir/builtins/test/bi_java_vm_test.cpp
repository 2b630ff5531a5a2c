// The Java bridge on OpenJDK: a program compiled by kic and run by
// ntkshell calls static Java methods of the test classes (one Java VM for
// all its cases), and the same program family runs without a Java runtime.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "test/support/kse_programs.h"
#include "test/support/kse_test.h"

namespace bi_java_vm_test {

namespace {

std::string java_dir() { return ksetest::source_dir() + "/logic/mir/mir/builtins/test/java"; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// The sample installation's "java" folder holds the bridge's jar; the test
// classes come through KSE_CLASSPATH.
class JavaBridge : public ksetest::programs::SampleRun {
 protected:
  std::string compiled(const std::string& name) {
    const std::string object = file(name);
    ksetest::RunResult c =
        ksetest::run_program({ksetest::bin_path("kic"), "-o", object, java_dir() + "/" + name + ".kic"}, options());
    EXPECT_EQ(c.status, 0) << c.err << c.out;
    return object;
  }
  ksetest::RunResult run(std::vector<std::string> args, std::vector<std::string> env) {
    env.push_back("KSE_LIB_PATH=" + ksetest::binary_dir() + "/lib");
    env.push_back("KSE_CLASSPATH=" + ksetest::binary_dir() + "/java-test/kjvmi_test.jar");
    // The JVM catches its own SIGSEGV (null checks, safepoints); ASan must
    // leave that signal to it.
    env.push_back("ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1");
    args.insert(args.begin(), {ksetest::bin_path("ntkshell"), "-server", "-install"});
    return ksetest::run_program(args, options(env));
  }
};

TEST_F(JavaBridge, AProgramCallsStaticJavaMethods) {
  ASSERT_TRUE(ksetest::file_exists(kse_root() + "/java/kjvmi.jar")) << "built without a JDK";
  const std::string object = compiled("java_calls");
  const std::string folder = file("files"), printed = file("printed"), log = file("java.log");
  ksetest::make_dirs(folder);
  ksetest::RunResult r = run({"-dbgjvmi", "-keeplog", "-logfile", log, object, printed, folder, object}, {});
  const std::string logged = ksetest::read_file(log), traces = r.err + r.out + logged;
  EXPECT_EQ(r.status, 0) << r.err << logged;
  EXPECT_EQ(ksetest::read_file(printed),
            "sum 42345\n"
            "negative sum -4\n"
            "echoed 0\n"
            "fail -1\n"
            "divide 3 -1\n"
            "missing -1\n"
            "no wait 0\n"
            "touched lines 1\n"
            "async 400\n"
            "ticks while waiting 3\n"
            "after the killed one 3\n"
            "fed 0 got 18 [from a Java thread] [hdr]\n"
            "listening 0 put 0 0\n"
            "listener refused -5\n"
            "heard lines 3\n")
      << traces;
  // What the Java side received, overloads chosen by the argument's kind.
  EXPECT_EQ(ksetest::read_file(folder + "/echo.txt"),
            "int 42\n"
            "long -2147483648\n"
            "double 2.5\n"
            "String [abc]\n"
            "int[] [11, 22, 33]\n"
            "double[] [0.25, -1.5]\n"
            "String[] [ab, cdef, ]\n"
            "int[][] [[11, 12, 13], [21, 22, 23]]\n");
  EXPECT_EQ(ksetest::read_file(folder + "/child.sum"), "sum 42\n") << traces;
  // The Java listener: each bucket's length, then 0 for the queue's end.
  EXPECT_EQ(ksetest::read_file(folder + "/heard.txt"), "length 5\nlength 3\nlength 0\n");
  EXPECT_NE(logged.find("Exception in kjvmitest.Calls.fail: java.lang.IllegalStateException: thrown on purpose"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("Exception in kjvmitest.Calls.divide: java.lang.ArithmeticException: / by zero"),
            std::string::npos)
      << logged;
  for (const char* trace : {"Trying to start JavaVM", "Setting classpath to ", "Java version ok, got ",
                            "Starting DispatchMethodListener at java side", "JavaVM succesfully started",
                            "java.execute.static.method: waiting for result (proc ",
                            "java.execute.static.method: got result (42345) from java", "Stopping JavaVM (RNI)",
                            "Removing all Java queues", "Stopping QueueListenerDaemons (if any) at Java side",
                            "Stop of JavaVM succeeded",
                            "dropped: it no longer waits for one"})
    EXPECT_NE(traces.find(trace), std::string::npos) << trace << "\n" << traces;
  EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;
}

// The JVM runs with -Xrs: SIGINT and SIGTERM stay the machine's, whose
// orderly stop stops the Java side too, whether or not the machine sets
// its handlers again after the start (override_java_signals; the program
// test runs with it set, and Java's division by zero there shows that the
// JVM's SIGFPE handler stays).
TEST_F(JavaBridge, StopSignalsStillStopTheMachineInOrder) {
  ASSERT_TRUE(ksetest::file_exists(kse_root() + "/java/kjvmi.jar")) << "built without a JDK";
  const std::string object = compiled("java_wait");
  struct Case {
    const char* signal;
    int number;
    const char* override_signals;
    const char* trace;
  };
  const Case cases[] = {
      {"TERM", 15, "1", "Overriding signal handlers of JavaVM"},
      {"INT", 2, "0", "Using Java signal handlers (for e.g. SIGFPE)"},
  };
  for (const Case& c : cases) {
    const std::string printed = file(std::string("printed.") + c.signal), log = file(std::string("wait.") + c.signal);
    std::vector<std::string> env = {"KSE_LIB_PATH=" + ksetest::binary_dir() + "/lib",
                                    "KSE_CLASSPATH=" + ksetest::binary_dir() + "/java-test/kjvmi_test.jar",
                                    "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1",
                                    std::string("OVERRIDE_JAVA_SIGNALS=") + c.override_signals};
    const std::string script = ksetest::shell_quote(ksetest::bin_path("ntkshell")) +
                               " -server -install -dbgjvmi -keeplog -logfile " + ksetest::shell_quote(log) + " " +
                               ksetest::shell_quote(object) + " " + ksetest::shell_quote(printed) +
                               " & pid=$!; for i in $(seq 300); do grep -q started " + ksetest::shell_quote(printed) +
                               " 2>/dev/null && break; sleep 0.05; done; kill -" + c.signal +
                               " $pid; wait $pid; echo status $?";
    ksetest::RunResult r = ksetest::run_shell(script, options(env));
    const std::string logged = ksetest::read_file(log);
    EXPECT_EQ(ksetest::read_file(printed), "started 3\n") << c.signal << logged;
    EXPECT_NE(r.out.find("status " + std::to_string(128 + c.number)), std::string::npos)
        << c.signal << r.out << r.err << logged;
    EXPECT_NE(logged.find(std::string("kshell received SIG") + c.signal), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.trace), std::string::npos) << logged;
    EXPECT_NE(logged.find("Stop of JavaVM succeeded"), std::string::npos) << logged;
  }
}

TEST_F(JavaBridge, WithoutAJavaRuntimeEveryCallAnswersMinusTwo) {
  const std::string object = compiled("no_jdk");
  const std::string printed = file("printed"), log = file("nojdk.log"), empty = file("no-jdk");
  ksetest::make_dirs(empty);
  ksetest::RunResult r = run({"-keeplog", "-logfile", log, object, printed}, {"JAVA_HOME=" + empty});
  const std::string logged = ksetest::read_file(log);
  EXPECT_EQ(r.status, 0) << r.err << logged;
  EXPECT_EQ(ksetest::read_file(printed), "sync -2\nagain -2\nno wait -2 queue -2\n") << logged;
  // One attempt: the message once, whatever the number of calls.
  EXPECT_EQ(count_of(logged, "Unable to load java library (msjava.dll). Install Microsoft VM!"), 1u) << logged;
  // The reason, from the runtime library (not built without a JDK).
  if (ksetest::file_exists(ksetest::binary_dir() + "/lib/javavm.so")) {
    EXPECT_NE(logged.find("no libjvm.so under " + empty), std::string::npos) << logged;
  }
}

}  // namespace

}  // namespace bi_java_vm_test
