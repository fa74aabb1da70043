package quorlin.patch;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.KeyPair;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The maker's guide's settings for nginx, Apache (as a virtual host and as .htaccess) and Caddy,
 * read from docs/maker-guide.md and served for real on loopback, with a certificate that a
 * throw-away authority issued through an intermediate one, for a release uploaded with the
 * guide's rsync lines. The guide's curl -I check sees the
 * manifest uncached and the objects cached for ever, a missing object answers 404 even where
 * the site around the pack falls back to an index.html, and a player's check installs the
 * release, trusting the authority through the guide's lines for an authority of one's own. A
 * server that sends its certificate without the intermediate fails the curl check and the
 * player's check the way the guides say. The guide's rclone lines upload to a local S3 store.
 */
class HostingGuideTest {
    private static final String HOST = "https://updates.example.net";
    private static final String LETS_ENCRYPT = "/etc/letsencrypt/live/updates.example.net/";
    private static final String SITE = "/var/www/updates";
    private static final String MISSING = "0".repeat(64) + ".bin";

    @TempDir
    static Path certificates;

    @TempDir
    Path temp;

    private Path site;
    private Process server;

    enum Server { NGINX, APACHE, APACHE_HTACCESS, CADDY }

    /** A root authority, an intermediate one it signed, and localhost's certificate from that. */
    @BeforeAll
    static void authority() throws Exception {
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-days", "2", "-subj", "/CN=Quorlin test root", "-keyout", "root.key",
                "-out", "root.pem");
        issue("intermediate", "/CN=Quorlin test intermediate", "root",
                "basicConstraints=critical,CA:true,pathlen:0\n"
                        + "keyUsage=critical,keyCertSign,cRLSign\n");
        issue("cert", "/CN=localhost", "intermediate",
                "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        Files.move(certificates.resolve("cert.key"), certificates.resolve("privkey.pem"));
        Files.writeString(certificates.resolve("fullchain.pem"),
                Files.readString(certificates.resolve("cert.pem"))
                        + Files.readString(certificates.resolve("intermediate.pem")));
    }

    private static void issue(String name, String subject, String issuer, String extensions)
            throws Exception {
        Files.writeString(certificates.resolve(name + ".ext"), extensions);
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-subj", subject, "-keyout", name + ".key", "-out", name + ".csr");
        openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey",
                issuer + ".key", "-CAcreateserial", "-days", "2", "-extfile", name + ".ext",
                "-out", name + ".pem");
    }

    private static void openssl(String... arguments) throws Exception {
        List<String> command = new ArrayList<>(List.of("openssl"));
        command.addAll(List.of(arguments));
        run(certificates, command.toArray(String[]::new));
    }

    /** Runs a command in the folder to its end; its status and output, which it requires 0. */
    private static ProcessRun run(Path folder, String... command) throws Exception {
        Process process = new ProcessBuilder(command).directory(folder.toFile())
                .redirectErrorStream(true).start();
        process.getOutputStream().close();
        String output = new String(process.getInputStream().readAllBytes(), UTF_8);
        ProcessRun run = new ProcessRun(process.waitFor(), output, "");
        assertEquals(0, run.status(), () -> String.join(" ", command) + "\n" + output);
        return run;
    }

    @AfterEach
    void stop() throws Exception {
        if (server != null) {
            List<ProcessHandle> children = server.descendants().toList();
            server.destroy();
            server.waitFor();
            children.forEach(ProcessHandle::destroyForcibly);
        }
        if (site != null) {
            TestSupport.deleteTree(site);
        }
    }

    static Stream<Arguments> servers() {
        return Stream.of(Server.values()).flatMap(server -> Stream.of(
                Arguments.of(server, true), Arguments.of(server, false)));
    }

    @ParameterizedTest(name = "{0}, whole chain: {1}")
    @MethodSource("servers")
    void theGuidesSettingsServeTheReleaseAsThePatcherNeedsIt(Server kind, boolean wholeChain)
            throws Exception {
        // The release in a maker's web/, readable by its owner alone (as under umask 077),
        // uploaded with the guide's rsync lines to a web folder the servers' workers may enter.
        Path publisher = Files.createDirectories(temp.resolve("publisher"));
        KeyPair keys = Releases.keys();
        MakerGuideTest.release(publisher.resolve("web"), keys);
        try (Stream<Path> files = Files.walk(publisher.resolve("web"))) {
            for (Path file : files.toList()) {
                Files.setPosixFilePermissions(file, PosixFilePermissions.fromString(
                        Files.isDirectory(file) ? "rwx------" : "rw-------"));
            }
        }
        site = Files.createTempDirectory("quorlin-site");
        Files.setPosixFilePermissions(site, PosixFilePermissions.fromString("rwxr-xr-x"));
        for (String line : MakerGuideTest.uploadLines("rsync ", site)) {
            run(publisher, "sh", "-c", line);
        }
        Path page = Files.writeString(site.resolve("index.html"), "<html>the site's page</html>");
        Files.setPosixFilePermissions(page, PosixFilePermissions.fromString("rw-r--r--"));
        String object;
        try (Stream<Path> objects = Files.list(site.resolve("files"))) {
            object = objects.findFirst().orElseThrow().getFileName().toString();
        }

        int port = freePort();
        server = start(kind, port, wholeChain);
        String address = "https://localhost:" + port;

        List<String> checks = MakerGuideTest.blocks("Uploading").stream()
                .filter(block -> block.startsWith("curl -I ")).toList();
        assertEquals(1, checks.size(), checks.toString());
        List<String> lines = checks.get(0).lines().toList();
        assertEquals(2, lines.size(), checks.get(0));
        for (String line : lines) {
            String url = line.substring("curl -I ".length()).replace(HOST, address)
                    .replace("<a name from web/files>", object);
            assertTrue(url.startsWith(address + "/"), line);
            List<String> curl = List.of("curl", "-sS", "-I", "--cacert",
                    certificates.resolve("root.pem").toString(), url);
            Process process = new ProcessBuilder(curl).redirectErrorStream(true).start();
            String answer = new String(process.getInputStream().readAllBytes(), UTF_8);
            int status = process.waitFor();
            if (!wholeChain) {
                // curl, like Java, does not look for a missing intermediate.
                assertEquals(60, status, answer);
                continue;
            }
            assertEquals(0, status, answer);
            String lower = answer.toLowerCase(Locale.ROOT);
            assertTrue(lower.matches("(?s)http/[0-9.]+ 200.*"), answer);
            assertTrue(lower.contains(url.endsWith("/manifest.patch")
                    ? "\ncache-control: no-cache\r\n"
                    : "\ncache-control: public, max-age=31536000, immutable\r\n"), answer);
        }
        if (wholeChain) {
            // Not the site's index.html, even where the site around falls back to it.
            ProcessRun missing = run(temp, "curl", "-sS", "-o", "/dev/null", "-w",
                    "%{http_code}", "--cacert", certificates.resolve("root.pem").toString(),
                    address + "/files/" + MISSING);
            assertEquals("404", missing.out());
        }

        Path kit = Files.createDirectories(temp.resolve("kit"));
        TestSupport.copyJar(kit);
        Releases.feed(kit, URI.create(address + "/manifest.patch"), keys);
        Path profile = Files.createDirectories(temp.resolve("profile/mods")).getParent();
        // The throw-away authority is the maker's own: the guide's two lines, in the kit folder.
        Files.copy(certificates.resolve("root.pem"), kit.resolve("test-ca.pem"));
        List<String> trust = MakerGuideTest.blocks("certificate authority of your own").get(0)
                .lines().toList();
        assertEquals(2, trust.size(), trust.toString());
        run(kit, "sh", "-c", trust.get(0));
        assertTrue(trust.get(1).startsWith("java "), trust.get(1));
        String line = "'" + TestSupport.java() + "' -Duser.language=en -Dfile.encoding=UTF-8"
                + trust.get(1).substring("java".length()).replace("<instance folder>",
                        profile.toString());
        ProcessRun check = ProcessRun.of(new ProcessBuilder("sh", "-c", line)
                .directory(kit.toFile()));
        if (wholeChain) {
            assertEquals(0, check.status(), check.err());
            assertTrue(check.out().contains("Patch complete. Updated 2 file(s) and retired 0."),
                    check.out());
            MakerGuideTest.assertInstalled(profile);
        } else {
            assertEquals(1, check.status(), check.out());
            assertTrue(check.err().startsWith("Patch stopped: The update host's certificate is"
                    + " not trusted: PKIX path building failed"), check.err());
        }
    }

    /**
     * The guide's rclone lines for an S3 store, run as written (a remote named store, defined
     * here through rclone's environment) against a local S3 server: the objects go first, then
     * the manifest, each stored with the Cache-Control that the store then sends with it.
     */
    @Test
    void theGuidesRcloneLinesUploadTheObjectsThenTheManifestWithTheirCacheControl()
            throws Exception {
        List<String> uploads = MakerGuideTest.blocks("Uploading").stream()
                .filter(block -> block.startsWith("rclone ")).toList();
        assertEquals(1, uploads.size(), uploads.toString());
        Path publisher = Files.createDirectories(temp.resolve("publisher"));
        MakerGuideTest.release(publisher.resolve("web"), Releases.keys());

        try (S3Server store = S3Server.start(temp.resolve("s3"), "store-key", "store-secret",
                "pack")) {
            Map<String, String> remote = new HashMap<>(Map.of(
                    "RCLONE_CONFIG_STORE_TYPE", "s3",
                    "RCLONE_CONFIG_STORE_PROVIDER", "Other",
                    "RCLONE_CONFIG_STORE_ENDPOINT", store.endpoint.toString(),
                    "RCLONE_CONFIG_STORE_ACCESS_KEY_ID", "store-key",
                    "RCLONE_CONFIG_STORE_SECRET_ACCESS_KEY", "store-secret"));
            for (String line : uploads.get(0).lines().toList()) {
                rclone(publisher, remote, store, line.replace("<bucket>", "pack"));
            }

            List<String> puts = store.requests().stream()
                    .filter(request -> request.startsWith("PUT /pack/")).toList();
            assertEquals(3, puts.size(), puts.toString());
            assertTrue(puts.get(2).startsWith("PUT /pack/manifest.patch "), puts.toString());
            String manifest = rclone(publisher, remote, store,
                    "rclone lsjson -M store:pack/manifest.patch");
            assertTrue(manifest.contains("\"cache-control\":\"no-cache\""), manifest);
            String objects = rclone(publisher, remote, store,
                    "rclone lsjson -M store:pack/files");
            assertEquals(2, objects.split("\"cache-control\":\"public, max-age=31536000,"
                    + " immutable\"", -1).length - 1, objects);
        }
    }

    /** Runs a command line with sh in the folder, rclone's remote trusting the store; output. */
    private static String rclone(Path folder, Map<String, String> remote, S3Server store,
            String line) throws Exception {
        ProcessBuilder builder = new ProcessBuilder("sh", "-c", line).directory(folder.toFile());
        builder.environment().putAll(remote);
        TestSupport.rcloneTrusts(builder.environment(), store.certificate);
        Process process = builder.redirectErrorStream(true).start();
        process.getOutputStream().close();
        String output = new String(process.getInputStream().readAllBytes(), UTF_8);
        assertEquals(0, process.waitFor(), () -> line + "\n" + output);
        return output;
    }

    /** The guide's settings for the server, taken from the guide. */
    private static String snippet(Server kind) throws IOException {
        List<String> blocks = MakerGuideTest.blocks("Ready settings for nginx");
        assertEquals(3, blocks.size(), blocks.toString());
        String start = switch (kind) {
            case NGINX -> "server {";
            case APACHE, APACHE_HTACCESS -> "<VirtualHost *:443>";
            case CADDY -> "updates.example.net {";
        };
        List<String> found = blocks.stream().filter(block -> block.startsWith(start)).toList();
        assertEquals(1, found.size(), blocks.toString());
        return found.get(0);
    }

    /**
     * Starts the server with the guide's settings for its files, on this port and with this
     * test's certificates (the whole chain or the server's own certificate alone), and waits
     * until it listens. The site around the pack falls back to its index.html where the guide's
     * settings are meant to keep that away from the pack (nginx, Apache).
     */
    private Process start(Server kind, int port, boolean wholeChain) throws Exception {
        String settings = snippet(kind).replace(LETS_ENCRYPT, certificates + "/")
                .replace(SITE, site.toString());
        if (!wholeChain) {
            settings = settings.replace("fullchain.pem", "cert.pem");
        }
        Path folder = Files.createDirectories(temp.resolve("server"));
        List<String> command;
        switch (kind) {
            case NGINX -> {
                settings = settings.replace("listen 443 ssl;",
                        "listen 127.0.0.1:" + port + " ssl;").replace("root " + site + ";",
                        "root " + site + ";\n    location / {\n        try_files $uri $uri/"
                                + " /index.html;\n    }");
                Files.writeString(folder.resolve("nginx.conf"), "daemon off;\n"
                        + "pid " + folder.resolve("nginx.pid") + ";\n"
                        + "error_log " + folder.resolve("error.log") + ";\n"
                        + "events {}\nhttp {\n"
                        + "access_log off;\n"
                        + temporaryPaths(folder)
                        + settings + "}\n");
                command = List.of("nginx", "-p", folder.toString(), "-e",
                        folder.resolve("error.log").toString(), "-c",
                        folder.resolve("nginx.conf").toString());
            }
            case APACHE, APACHE_HTACCESS -> {
                settings = settings.replace("<VirtualHost *:443>",
                        "<VirtualHost 127.0.0.1:" + port + ">");
                if (kind == Server.APACHE_HTACCESS) {
                    // Web space: the lines inside <Directory>, without Require, in .htaccess.
                    Matcher inside = Pattern.compile(
                            "(?s)(<Directory [^>]*>\n)(.*?)(\\s*</Directory>)").matcher(settings);
                    assertTrue(inside.find(), settings);
                    List<String> lines = inside.group(2).lines().map(String::strip)
                            .filter(line -> !line.equals("Require all granted")).toList();
                    Files.writeString(site.resolve(".htaccess"), String.join("\n", lines) + "\n");
                    Files.setPosixFilePermissions(site.resolve(".htaccess"),
                            PosixFilePermissions.fromString("rw-r--r--"));
                    settings = settings.substring(0, inside.end(1))
                            + "        Require all granted\n        AllowOverride All"
                            + settings.substring(inside.start(3));
                }
                String modules = "/usr/lib/apache2/modules/";
                StringBuilder conf = new StringBuilder()
                        .append("ServerRoot ").append(folder).append('\n')
                        .append("ServerName localhost\n")
                        .append("Listen 127.0.0.1:").append(port).append('\n')
                        .append("PidFile ").append(folder.resolve("apache.pid")).append('\n')
                        .append("ErrorLog ").append(folder.resolve("error.log")).append('\n')
                        .append("Mutex file:").append(folder).append('\n')
                        .append("User www-data\nGroup www-data\n");
                for (String module : List.of("mpm_event", "authz_core", "dir", "headers", "ssl",
                        "socache_shmcb")) {
                    conf.append("LoadModule ").append(module).append("_module ").append(modules)
                            .append("mod_").append(module).append(".so\n");
                }
                conf.append("FallbackResource /index.html\n").append(settings);
                Files.writeString(folder.resolve("apache.conf"), conf);
                command = List.of("apache2", "-f", folder.resolve("apache.conf").toString(),
                        "-DFOREGROUND");
            }
            case CADDY -> {
                settings = settings.replace("updates.example.net {", "https://localhost:" + port
                        + " {\n    tls " + certificates.resolve(wholeChain ? "fullchain.pem"
                        : "cert.pem") + " " + certificates.resolve("privkey.pem"));
                Files.writeString(folder.resolve("Caddyfile"), "{\n    admin off\n"
                        + "    auto_https disable_redirects\n"
                        + "    storage file_system " + folder.resolve("data") + "\n}\n"
                        + settings);
                command = List.of("caddy", "run", "--adapter", "caddyfile", "--config",
                        folder.resolve("Caddyfile").toString());
            }
            default -> throw new IllegalArgumentException(kind.toString());
        }
        ProcessBuilder builder = new ProcessBuilder(command).directory(folder.toFile())
                .redirectErrorStream(true).redirectOutput(folder.resolve("output.txt").toFile());
        builder.environment().put("XDG_DATA_HOME", folder.resolve("data").toString());
        builder.environment().put("XDG_CONFIG_HOME", folder.resolve("config").toString());
        Process started = builder.start();
        TestSupport.await(kind + " listening", () -> {
            assertTrue(started.isAlive(), () -> kind + " ended:\n" + logs(folder));
            try (Socket socket = new Socket()) {
                socket.connect(new InetSocketAddress(InetAddress.getLoopbackAddress(), port));
                return true;
            } catch (IOException notYet) {
                return false;
            }
        });
        return started;
    }

    /** nginx's folders for request bodies and the like, in the test's folder. */
    private static String temporaryPaths(Path folder) {
        StringBuilder paths = new StringBuilder();
        for (String kind : List.of("client_body", "proxy", "fastcgi", "uwsgi", "scgi")) {
            paths.append(kind).append("_temp_path ").append(folder.resolve("tmp")).append(";\n");
        }
        return paths.toString();
    }

    private static String logs(Path folder) {
        StringBuilder text = new StringBuilder();
        for (String name : List.of("output.txt", "error.log")) {
            try {
                text.append(Files.readString(folder.resolve(name)));
            } catch (IOException absent) {
                // not written
            }
        }
        return text.toString();
    }

    /** A port on loopback that nothing listens on just now. */
    private static int freePort() throws IOException {
        try (ServerSocket free = new ServerSocket(0, 1, InetAddress.getLoopbackAddress())) {
            return free.getLocalPort();
        }
    }
}
