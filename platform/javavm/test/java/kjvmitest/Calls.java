// Static methods the Java bridge's tests call from programs and from the
// virtual machine's own code.
package kjvmitest;

import com.kelo.kelovm.KvmBridge;
import com.kelo.kelovm.QueueListenerDaemon;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.util.Arrays;

public final class Calls {
    private Calls() {}

    public static long add(long a, long b) {
        return a + b;
    }

    public static int divide(int a, int b) {
        return a / b;
    }

    public static int fail() {
        throw new IllegalStateException("thrown on purpose");
    }

    public static int slow(int ms) throws InterruptedException {
        Thread.sleep(ms);
        return ms;
    }

    public static void touch(String file) throws IOException {
        Files.write(Paths.get(file), "touched\n".getBytes(StandardCharsets.ISO_8859_1));
    }

    // What arrived, one line per call, overloads chosen by argument kind.
    private static int line(String file, String text) throws IOException {
        Files.write(Paths.get(file), (text + "\n").getBytes(StandardCharsets.ISO_8859_1),
                StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        return 0;
    }

    public static int echo(String file, int v) throws IOException { return line(file, "int " + v); }
    public static int echo(String file, long v) throws IOException { return line(file, "long " + v); }
    public static int echoLong(String file, long v) throws IOException { return line(file, "long " + v); }
    public static int echo(String file, double v) throws IOException { return line(file, "double " + v); }
    public static int echo(String file, String v) throws IOException { return line(file, "String [" + v + "]"); }
    public static int echo(String file, int[] v) throws IOException { return line(file, "int[] " + Arrays.toString(v)); }
    public static int echo(String file, double[] v) throws IOException {
        return line(file, "double[] " + Arrays.toString(v));
    }
    public static int echo(String file, String[] v) throws IOException {
        return line(file, "String[] " + Arrays.toString(v));
    }
    public static int echo(String file, int[][] v) throws IOException {
        return line(file, "int[][] " + Arrays.deepToString(v));
    }
    public static int echo(String file, String[][] v) throws IOException {
        return line(file, "String[][] " + Arrays.deepToString(v));
    }

    // A Java thread of its own puts a bucket into the queue.
    public static int feed(int queue, String text, String header) throws InterruptedException {
        int[] rc = new int[1];
        Thread t = new Thread(() -> rc[0] = KvmBridge.put(queue, text.getBytes(StandardCharsets.ISO_8859_1), header),
                "kjvmitest-feed");
        t.start();
        t.join();
        return rc[0];
    }

    // A Java listener on the queue writes each length it is told into file.
    public static int listenTo(int queue, String file) {
        return QueueListenerDaemon.listen(queue, (q, length) -> line(file, "length " + length));
    }

    // The number of lines in file once it has n (or after ms).
    public static int waitLines(String file, int n, int ms) throws Exception {
        long end = System.currentTimeMillis() + ms;
        Path p = Paths.get(file);
        int count = 0;
        do {
            count = Files.exists(p) ? Files.readAllLines(p, StandardCharsets.ISO_8859_1).size() : 0;
            if (count >= n) break;
            Thread.sleep(10);
        } while (System.currentTimeMillis() < end);
        return count;
    }

    // For the virtual machine's executeStaticJavaMethod.
    public static volatile int last;

    public static void remember(int v) {
        last = v;
    }

    public static void throwing() {
        throw new UnsupportedOperationException("void and thrown");
    }

    public static int notVoid() {
        return 1;
    }

    public static void checkLast(int expected) {
        if (last != expected) throw new IllegalStateException("last is " + last + ", not " + expected);
    }

    public static void divideVoid(int a, int b) {
        last = a / b;
    }
}
