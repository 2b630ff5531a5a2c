// The virtual machine's queues as Java code reaches them: natives
// registered by the bridge library jvm2kvm. Header buffers hold 1024 bytes.
package com.kelo.kelovm;

import java.nio.charset.StandardCharsets;

public final class KvmBridge {
    private KvmBridge() {}

    public static final int HEADER_BUFFER = 1024;

    // 0; -1 no such queue; -3 no data and no header; -4 header too long;
    // -5 no memory; below: the queue stayed full.
    public static native int putBucket(int queue, byte[] data, byte[] header);
    // The data length copied into buffer, the header (NUL-terminated) into
    // header; -1 no such queue; -4 empty.
    public static native int getBucket(int queue, byte[] buffer, byte[] header);
    // The first bucket's data length and header; -1 no such queue; -4 empty.
    public static native int lookupQueue(int queue, byte[] header);
    // 0; -2 no such queue; -3 the queue has a virtual-machine listener.
    public static native int installListener(int queue);
    public static native void errorLog(String text);
    public static native void debugLog(String text);
    public static native boolean debugEnabled();

    public static int put(int queue, byte[] data, String header) {
        byte[] h = null;
        if (header != null) {
            byte[] text = header.getBytes(StandardCharsets.ISO_8859_1);
            h = new byte[text.length + 1];
            System.arraycopy(text, 0, h, 0, text.length);
        }
        return putBucket(queue, data, h);
    }

    // The text of a NUL-terminated header buffer.
    public static String headerText(byte[] header) {
        int n = 0;
        while (n < header.length && header[n] != 0) n++;
        return new String(header, 0, n, StandardCharsets.ISO_8859_1);
    }

    static void trace(String text) {
        if (debugEnabled()) debugLog(text);
    }
}
