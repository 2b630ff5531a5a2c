// Java listeners on the virtual machine's queues: the virtual machine calls
// dispatchQueueEvent on the thread that put a bucket (queue id, 0, data
// length; length 0 when the queue was destroyed); each listened queue has a
// daemon thread of its own that hands the events to its listener, so that
// the putting thread never runs listener code. stopAll ends them all.
package com.kelo.kelovm;

import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.LinkedBlockingQueue;

public final class QueueListenerDaemon {
    private QueueListenerDaemon() {}

    public interface Listener {
        // length 0: the queue is gone, and no event follows.
        void bucketArrived(int queue, int length) throws Exception;
    }

    private static final int STOP = -1;
    private static final Map<Integer, Worker> workers = new HashMap<>();

    private static final class Worker extends Thread {
        final int queue;
        final Listener listener;
        final LinkedBlockingQueue<Integer> events = new LinkedBlockingQueue<>();

        Worker(int queue, Listener listener, String name) {
            super(name);
            this.queue = queue;
            this.listener = listener;
            setDaemon(true);
        }

        @Override
        public void run() {
            try {
                for (;;) {
                    int length = events.take();
                    if (length == STOP) return;
                    try {
                        listener.bucketArrived(queue, length);
                    } catch (Throwable t) {
                        KvmBridge.errorLog("Java listener on queue " + queue + " failed: " + t);
                    }
                    if (length == 0) return;
                }
            } catch (InterruptedException e) {
                // stopAll
            } finally {
                synchronized (workers) {
                    if (workers.get(queue) == this) workers.remove(queue);
                }
            }
        }
    }

    // Installs a Java listener on a queue: 0, or the bridge's negative
    // answer (-2 no such queue, -3 a virtual-machine listener is there).
    public static int listen(int queue, Listener listener) {
        return listen(queue, listener, "kelovm-q" + queue);
    }

    static int listen(int queue, Listener listener, String threadName) {
        Worker w = new Worker(queue, listener, threadName);
        synchronized (workers) {
            if (workers.containsKey(queue)) return -3;
            workers.put(queue, w);
        }
        int rc = KvmBridge.installListener(queue);
        if (rc != 0) {
            synchronized (workers) {
                workers.remove(queue);
            }
            return rc;
        }
        w.start();
        return 0;
    }

    public static void dispatchQueueEvent(int queue, int unused, int length) {
        Worker w;
        synchronized (workers) {
            w = workers.get(queue);
        }
        if (w != null) w.events.add(length);
    }

    public static void stopAll() {
        Worker[] all;
        synchronized (workers) {
            all = workers.values().toArray(new Worker[0]);
            workers.clear();
        }
        for (Worker w : all) w.events.add(STOP);
        for (Worker w : all) {
            try {
                w.join(5000);
                if (w.isAlive()) {
                    w.interrupt();
                    w.join(1000);
                }
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        KvmBridge.trace("QueueListenerDaemons stopped: " + all.length + "\n");
    }
}
