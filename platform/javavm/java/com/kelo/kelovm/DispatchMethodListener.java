// Runs the static Java methods that application processes ask for: reads
// each request bucket of the request queue on its own daemon thread
// ("kelovm-dispatch"), calls the named public static method by reflection,
// and, when the request wants a result, puts the result as decimal text
// with the header ":<pid>" into the return queue the request names.
//
// Request bucket (integers 4 bytes, the machine's byte order):
//   1 byte   1 no result wanted, 2 result wanted
//   (2 only) 4 return queue id, 4 zero, 4 pid, 1 synchronous flag
//   4 + n    class name          4 + n  method name
//   1 byte   argument count, then per argument:
//   1 type ('l' 4-byte long, 'd' double, 's' string), 1 dimension count;
//   a plain string: 4 length and its text; else 4 per dimension (arrays
//   only; a string's own length is its last dimension), then the values.
package com.kelo.kelovm;

import java.lang.reflect.Array;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

public final class DispatchMethodListener implements QueueListenerDaemon.Listener {
    private DispatchMethodListener() {}

    private static final int NO_MATCH = 1000;

    // One argument as it came: its type letter, its sizes (arrays) and
    // its values in storage order (last dimension fastest).
    static final class Arg {
        char type;
        int[] dims = new int[0];
        int[] longs;
        double[] doubles;
        String[] strings;

        String describe() {
            return type + (dims.length > 0 ? Arrays.toString(dims) : "");
        }
    }

    public static void start(int requestQueue) {
        int rc = QueueListenerDaemon.listen(requestQueue, new DispatchMethodListener(), "kelovm-dispatch");
        if (rc != 0) throw new IllegalStateException("cannot listen to request queue " + requestQueue + ": " + rc);
    }

    @Override
    public void bucketArrived(int queue, int length) {
        if (length == 0) return;
        // Only the machine puts requests, and each event follows its put:
        // the event's length is the first bucket's.
        byte[] data = new byte[length];
        int n = KvmBridge.getBucket(queue, data, null);
        if (n < 0) return;
        handle(ByteBuffer.wrap(data, 0, n).order(ByteOrder.nativeOrder()));
    }

    private static String text(ByteBuffer in, int length) {
        byte[] b = new byte[length];
        in.get(b);
        return new String(b, StandardCharsets.ISO_8859_1);
    }

    private static String stripBlanks(String s) {
        int end = s.length();
        while (end > 0 && (s.charAt(end - 1) == ' ' || s.charAt(end - 1) == '\0')) end--;
        return s.substring(0, end);
    }

    static Arg readArg(ByteBuffer in) {
        Arg a = new Arg();
        a.type = (char) in.get();
        int ndims = in.get() & 0xff;
        if (a.type == 's' && ndims == 1) {
            a.strings = new String[] {text(in, in.getInt())};
            return a;
        }
        int[] sizes = new int[ndims];
        for (int i = 0; i < ndims; i++) sizes[i] = in.getInt();
        int count = 1;
        int arrayDims = a.type == 's' ? ndims - 1 : ndims;
        for (int i = 0; i < arrayDims; i++) count = Math.multiplyExact(count, sizes[i]);
        a.dims = Arrays.copyOf(sizes, arrayDims);
        switch (a.type) {
            case 'l':
                a.longs = new int[count];
                for (int i = 0; i < count; i++) a.longs[i] = in.getInt();
                break;
            case 'd':
                a.doubles = new double[count];
                for (int i = 0; i < count; i++) a.doubles[i] = in.getDouble();
                break;
            case 's':
                a.strings = new String[count];
                for (int i = 0; i < count; i++) a.strings[i] = stripBlanks(text(in, sizes[ndims - 1]));
                break;
            default:
                throw new IllegalArgumentException("argument type '" + a.type + "'");
        }
        return a;
    }

    private void handle(ByteBuffer in) {
        int returnQueue = 0;
        int pid = 0;
        boolean wanted = in.get() == 2;
        if (wanted) {
            returnQueue = in.getInt();
            in.getInt();
            pid = in.getInt();
            in.get();
        }
        String className = "?";
        String methodName = "?";
        String result;
        try {
            className = text(in, in.getInt());
            methodName = text(in, in.getInt());
            int argc = in.get() & 0xff;
            Arg[] args = new Arg[argc];
            for (int i = 0; i < argc; i++) args[i] = readArg(in);
            KvmBridge.trace("DispatchMethodListener: " + className + "." + methodName + "\n");
            result = Integer.toString(invoke(className, methodName, args));
        } catch (Throwable t) {
            Throwable cause = t instanceof InvocationTargetException ? t.getCause() : t;
            KvmBridge.errorLog("Exception in " + className + "." + methodName + ": " + cause);
            result = "-1";
        }
        if (wanted) {
            int rc = KvmBridge.put(returnQueue, result.getBytes(StandardCharsets.ISO_8859_1), ":" + pid);
            if (rc != 0) KvmBridge.errorLog("Unable to put the result of " + className + "." + methodName
                    + " into return queue " + returnQueue + " (" + rc + ")");
        }
    }

    // How well a parameter type takes an argument: 0 best, NO_MATCH never.
    // A 4-byte long fits int (best) or long; a double fits double.
    static int cost(Class<?> p, Arg a) {
        int depth = 0;
        Class<?> c = p;
        while (c.isArray()) {
            depth++;
            c = c.getComponentType();
        }
        if (depth != a.dims.length) return p == Object.class && a.dims.length == 0 ? 5 : NO_MATCH;
        switch (a.type) {
            case 'l':
                if (c == int.class || (depth == 0 && c == Integer.class)) return 0;
                if (c == long.class || (depth == 0 && c == Long.class)) return 1;
                if (depth == 0 && (c == Number.class || c == Object.class)) return 4;
                return NO_MATCH;
            case 'd':
                if (c == double.class || (depth == 0 && c == Double.class)) return 0;
                if (depth == 0 && (c == Number.class || c == Object.class)) return 4;
                return NO_MATCH;
            default:
                if (c == String.class) return 0;
                if (depth == 0 && (c == CharSequence.class || c == Object.class)) return 4;
                return NO_MATCH;
        }
    }

    // The argument as a value of parameter type p (cost below NO_MATCH).
    static Object convert(Class<?> p, Arg a) {
        if (a.dims.length == 0) {
            switch (a.type) {
                case 'l':
                    return (p == long.class || p == Long.class) ? (Object) (long) a.longs[0] : (Object) a.longs[0];
                case 'd':
                    return a.doubles[0];
                default:
                    return a.strings[0];
            }
        }
        Class<?> element = p;
        while (element.isArray()) element = element.getComponentType();
        Object array = Array.newInstance(element, a.dims);
        int[] index = new int[a.dims.length];
        int count = a.longs != null ? a.longs.length : a.doubles != null ? a.doubles.length : a.strings.length;
        for (int flat = 0; flat < count; flat++) {
            Object row = array;
            for (int d = 0; d < index.length - 1; d++) row = Array.get(row, index[d]);
            int last = index[index.length - 1];
            if (a.longs != null) {
                if (element == long.class) Array.setLong(row, last, a.longs[flat]);
                else Array.setInt(row, last, a.longs[flat]);
            } else if (a.doubles != null) {
                Array.setDouble(row, last, a.doubles[flat]);
            } else {
                Array.set(row, last, a.strings[flat]);
            }
            for (int d = index.length - 1; d >= 0; d--) {
                if (++index[d] < a.dims[d]) break;
                index[d] = 0;
            }
        }
        return array;
    }

    // Picks among the public static methods of that name and argument count
    // the one whose parameters take the arguments at the lowest total cost
    // (ties: the first by signature text), calls it, and makes its answer a
    // long: void and null 0, integral numbers their value (outside the
    // 4-byte range an error), floating numbers truncated, booleans 1 or 0,
    // text parsed as a decimal number.
    static int invoke(String className, String methodName, Arg[] args) throws Exception {
        Method best = null;
        int bestCost = NO_MATCH;
        for (Method m : candidates(className, methodName, args.length)) {
            int total = 0;
            Class<?>[] params = m.getParameterTypes();
            for (int i = 0; i < params.length && total < NO_MATCH; i++) total += Math.min(NO_MATCH, cost(params[i], args[i]));
            if (total < bestCost) {
                bestCost = total;
                best = m;
            }
        }
        if (best == null) {
            StringBuilder kinds = new StringBuilder();
            for (Arg a : args) kinds.append(kinds.length() > 0 ? "," : "").append(a.describe());
            throw new NoSuchMethodException(className + "." + methodName + "(" + kinds + ")");
        }
        Class<?>[] params = best.getParameterTypes();
        Object[] values = new Object[args.length];
        for (int i = 0; i < args.length; i++) values[i] = convert(params[i], args[i]);
        return asLong(best.invoke(null, values));
    }

    // The public static methods of a class by name and parameter count, in
    // the order of their signature texts; kept (the dispatcher's thread is
    // the only reader).
    private static final Map<String, List<Method>> known = new HashMap<>();

    static List<Method> candidates(String className, String methodName, int count) throws ClassNotFoundException {
        String key = className + "\u0000" + methodName + "\u0000" + count;
        List<Method> list = known.get(key);
        if (list != null) return list;
        Class<?> cls = Class.forName(className, true, ClassLoader.getSystemClassLoader());
        list = new ArrayList<>();
        for (Method m : cls.getMethods())
            if (m.getName().equals(methodName) && Modifier.isStatic(m.getModifiers()) && m.getParameterCount() == count)
                list.add(m);
        list.sort(Comparator.comparing(Method::toString));
        known.put(key, list);
        return list;
    }

    static int asLong(Object r) {
        if (r == null) return 0;
        if (r instanceof Boolean) return ((Boolean) r) ? 1 : 0;
        if (r instanceof Double || r instanceof Float) return (int) ((Number) r).doubleValue();
        if (r instanceof Number) {
            long v = ((Number) r).longValue();
            if (v < Integer.MIN_VALUE || v > Integer.MAX_VALUE)
                throw new ArithmeticException("result " + v + " does not fit a 4-byte long");
            return (int) v;
        }
        return Integer.parseInt(r.toString().trim());
    }
}
