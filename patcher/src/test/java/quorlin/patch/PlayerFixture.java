package quorlin.patch;

import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.net.URI;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Consumer;
import java.util.stream.Stream;

/**
 * A player's side of an update, laid out as a player has it: a profile folder with mods/, the
 * player kit's folder with feed.properties, and the pack's folder on the test host that the kit
 * names, where a test serves signed releases and their content objects. Each fixture has a pack
 * folder of its own, so tests that share one host never see each other's releases or requests.
 *
 * <pre>
 * PlayerFixture player = PlayerFixture.create(root, server);
 * player.publish(2, player.object("mods/a.jar", "a mod", "mods/old.jar"));
 * player.update(event -&gt; { });          // or QuorlinPatch.run(player.home(), ...)
 * player.update();                      // its progress kept in player.events
 * player.failure();                     // the message of an update that must fail
 * player.record();                      // "2", the release record
 * player.objectRequests();              // ["files/{sha}.bin", ...]
 * </pre>
 */
final class PlayerFixture {
    private static final AtomicInteger packs = new AtomicInteger();

    private final TlsServer server;
    /** The maker's keys: the kit holds the public one, releases are signed with the other. */
    final KeyPair keys = Releases.keys();
    /** The profile folder, with an empty mods/. */
    final Path profile;
    /** The player kit's folder, its feed.properties naming {@link #feedUrl}. */
    final Path kit;
    /** The pack's folder on the host, served at {@link #packPath}. */
    final Path pack;
    /** The pack's path on the host, such as "/pack 1 #%". */
    final String packPath;
    /** The profile's updater folder (absent until an update makes it). */
    final Path updater;
    /** The progress of each {@link #update()}, in order. */
    final List<UpdateProgress> events = new ArrayList<>();

    private PlayerFixture(Path root, TlsServer server, String profileFolder) throws IOException {
        this.server = server;
        profile = Files.createDirectories(root.resolve(profileFolder).resolve("mods")).getParent();
        updater = profile.resolve(UpdaterFolder.UPDATER_FOLDER);
        packPath = "/pack " + packs.incrementAndGet() + " #%";
        pack = Files.createDirectories(server.root().resolve(packPath.substring(1)));
        kit = Files.createDirectories(root.resolve("kit = \u00fc"));
        Releases.feed(kit, feedUrl(), keys);
    }

    /** A profile and a kit in the folder, and a fresh pack folder on the host. */
    static PlayerFixture create(Path root, TlsServer server) throws IOException {
        return create(root, server, "Profile \u00fc #1 %");
    }

    /** The same with the profile at this relative path in the folder. */
    static PlayerFixture create(Path root, TlsServer server, String profileFolder)
            throws IOException {
        return new PlayerFixture(root, server, profileFolder);
    }

    /** The address of the pack's manifest, as the kit names it. */
    URI feedUrl() {
        return server.url(packPath + "/manifest.patch");
    }

    /**
     * The folders of a patcher started from the kit's folder (as Run Patch.cmd starts it there),
     * for {@link QuorlinPatch#run}; the user's home is the test's folder.
     */
    PatcherHome home() {
        return new PatcherHome(kit, kit, kit.getParent());
    }

    /** Serves the content object of a file and returns its entry, retiring these paths. */
    FileEntry object(String path, String content, String... retire) throws IOException {
        byte[] bytes = content.getBytes(StandardCharsets.UTF_8);
        Releases.object(pack, bytes);
        return Releases.entry(path, bytes, retire);
    }

    /** Serves a release of these entries, signed with the kit's key. */
    void publish(long sequence, FileEntry... entries) throws IOException {
        serve(signed(Releases.body(sequence, List.of(entries))));
    }

    /** Serves these bytes as the pack's manifest. */
    void serve(byte[] manifest) throws IOException {
        Files.write(pack.resolve("manifest.patch"), manifest);
    }

    /** A manifest of this body, signed with the kit's key. */
    byte[] signed(String body) {
        return Releases.manifest(keys.getPrivate(), body);
    }

    /** The content objects asked of this pack so far, in order, as "files/{sha}.bin". */
    List<String> objectRequests() {
        return server.requests().stream().filter(path -> path.startsWith(packPath + "/files/"))
                .map(path -> path.substring(packPath.length() + 1)).toList();
    }

    /** Updates the profile from the kit, as the window and `check` do. */
    String update(Consumer<UpdateProgress> progress) throws IOException {
        return UpdateTransaction.update(profile, kit, progress);
    }

    /** Updates the profile from the kit, its progress added to {@link #events}. */
    String update() throws IOException {
        return update(events::add);
    }

    /** The message of an update that must fail. */
    String failure() {
        return assertThrows(IOException.class, this::update).getMessage();
    }

    /** Writes a text file into the profile, creating its folders. */
    void write(String path, String content) throws IOException {
        Path file = profile.resolve(path);
        Files.createDirectories(file.getParent());
        Files.writeString(file, content);
    }

    /** A text file of the profile. */
    String read(String path) throws IOException {
        return Files.readString(profile.resolve(path));
    }

    /** The release record in the updater folder. */
    String record() throws IOException {
        return Files.readString(updater.resolve("release"));
    }

    /** The names in the updater folder, sorted. */
    List<String> updaterEntries() throws IOException {
        try (Stream<Path> list = Files.list(updater)) {
            return list.map(path -> path.getFileName().toString()).sorted().toList();
        }
    }
}
