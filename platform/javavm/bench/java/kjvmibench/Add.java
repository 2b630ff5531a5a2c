// The benchmark's Java side: the method the calls run, and the peer's
// hand-off of the same request to a Java thread of its own.
package kjvmibench;

import java.util.concurrent.SynchronousQueue;

public final class Add {
    private Add() {}

    public static long add(long a, long b) {
        return a + b;
    }

    private static final SynchronousQueue<long[]> requests = new SynchronousQueue<>();
    private static final SynchronousQueue<Long> answers = new SynchronousQueue<>();
    private static Thread worker;

    // The request goes to the worker thread, the caller waits for its answer.
    public static long handOff(long a, long b) throws InterruptedException {
        synchronized (Add.class) {
            if (worker == null) {
                worker = new Thread(() -> {
                    try {
                        for (;;) {
                            long[] r = requests.take();
                            answers.put(add(r[0], r[1]));
                        }
                    } catch (InterruptedException e) {
                        // the end
                    }
                }, "kjvmibench-add");
                worker.setDaemon(true);
                worker.start();
            }
        }
        requests.put(new long[] {a, b});
        return answers.take();
    }
}
