package quorlin.patch;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.Arrays;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.locks.LockSupport;

/**
 * A TCP relay on loopback that makes a far host out of a near one: every chunk of bytes, in
 * either direction, is passed on half a round trip after it arrived, in order, and the first
 * bytes a client sends wait one round trip more, which is what its connect would have cost
 * (the kernel accepts at once on loopback, so the client starts early by exactly that much).
 * Bandwidth is not limited. Each connection gets its own connection to the target.
 *
 * <p>It also keeps the client's side of the time line: every gap between the last thing that
 * happened on the wire (bytes handed to the client, the client's own bytes or its close) and
 * the client's next act (a connect, bytes, a close) is time the client spent working on its own,
 * which no round trip explains. The gaps are summed by the act that ended them, numbered within
 * their connection: "connect" (since the previous connection's close), "send 1" (since the
 * connect), "send 2", ... and "close". A client that holds one connection at a time is assumed.
 */
final class DelayProxy implements AutoCloseable {
    private final ServerSocket listener;
    private final int targetPort;
    private final long halfNanos;
    private final AtomicInteger connections = new AtomicInteger();
    private final Map<String, Long> ownNanos = new TreeMap<>();
    /** The time of the latest event on the wire; 0 before a client's first connect. */
    private long lastEvent;

    /** Relays 127.0.0.1:{port} to 127.0.0.1:{targetPort} with this round trip. */
    DelayProxy(int targetPort, double roundTripMillis) throws IOException {
        this.targetPort = targetPort;
        this.halfNanos = (long) (roundTripMillis * 500_000);
        listener = new ServerSocket();
        listener.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0), 1024);
        Thread acceptor = new Thread(this::accept, "proxy-accept");
        acceptor.setDaemon(true);
        acceptor.start();
    }

    int port() {
        return listener.getLocalPort();
    }

    /** How many client connections were relayed so far. */
    int connections() {
        return connections.get();
    }

    private void accept() {
        while (!listener.isClosed()) {
            Socket client;
            try {
                client = listener.accept();
            } catch (IOException closed) {
                return;
            }
            connections.incrementAndGet();
            event("connect");
            try {
                Socket server = new Socket(InetAddress.getLoopbackAddress(), targetPort);
                client.setTcpNoDelay(true);
                server.setTcpNoDelay(true);
                Pair pair = new Pair(client, server);
                pair.relay(client, server, 3 * halfNanos, "up");
                pair.relay(server, client, halfNanos, "down");
            } catch (IOException e) {
                quietly(client);
            }
        }
    }

    /** Forgets the time line so far: the next connect starts a new client's. */
    synchronized void resetTimeline() {
        ownNanos.clear();
        lastEvent = 0;
    }

    /** The client's own time since the last reset, in ns, by the act that ended each gap. */
    synchronized Map<String, Long> ownTime() {
        return new TreeMap<>(ownNanos);
    }

    private synchronized void event(String act) {
        long now = System.nanoTime();
        if (act != null && lastEvent != 0) {
            ownNanos.merge(act, now - lastEvent, Long::sum);
        }
        if (act != null || lastEvent != 0) {
            lastEvent = now;
        }
    }

    @Override
    public void close() throws IOException {
        listener.close();
    }

    private static void quietly(Socket socket) {
        try {
            socket.close();
        } catch (IOException ignored) {
            // already gone
        }
    }

    /** One client connection and its connection to the target, closed when both sides end. */
    private final class Pair {
        private final Socket client;
        private final Socket server;
        private final AtomicInteger open = new AtomicInteger(2);
        private int sends;

        Pair(Socket client, Socket server) {
            this.client = client;
            this.server = server;
        }

        /** The client sent bytes. */
        void clientSends() {
            event("send " + ++sends);
        }

        /**
         * Reads one direction on one thread and writes it on another, each chunk when it is
         * due; the first chunk is due after {@code firstDelay}, the rest after half a round trip.
         */
        void relay(Socket from, Socket to, long firstDelay, String name) {
            BlockingQueue<Chunk> queue = new LinkedBlockingQueue<>();
            boolean up = from == client;
            Thread reader = new Thread(() -> {
                byte[] buffer = new byte[65_536];
                long delay = firstDelay;
                try (InputStream in = from.getInputStream()) {
                    int read;
                    while ((read = in.read(buffer)) >= 0) {
                        if (up) {
                            clientSends();
                        }
                        queue.add(new Chunk(System.nanoTime() + delay,
                                Arrays.copyOf(buffer, read)));
                        delay = halfNanos;
                    }
                } catch (IOException ended) {
                    // a reset counts as the end of this direction
                }
                if (up) {
                    event("close");
                }
                queue.add(new Chunk(System.nanoTime() + delay, null));
            }, "proxy-read-" + name);
            Thread writer = new Thread(() -> {
                try {
                    OutputStream out = to.getOutputStream();
                    while (true) {
                        Chunk chunk = queue.take();
                        for (long wait; (wait = chunk.due - System.nanoTime()) > 0; ) {
                            LockSupport.parkNanos(wait);
                        }
                        if (chunk.bytes == null) {
                            to.shutdownOutput();
                            break;
                        }
                        out.write(chunk.bytes);
                        if (!up) {
                            event(null);
                        }
                    }
                } catch (IOException | InterruptedException ended) {
                    // the other side is gone; both sockets close below
                    quietly(client);
                    quietly(server);
                }
                if (open.decrementAndGet() == 0) {
                    quietly(client);
                    quietly(server);
                }
            }, "proxy-write-" + name);
            reader.setDaemon(true);
            writer.setDaemon(true);
            reader.start();
            writer.start();
        }
    }

    private record Chunk(long due, byte[] bytes) {
    }
}
