package quorlin.patch;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Collections;
import java.util.Map;
import java.util.Properties;
import java.util.Set;
import java.util.TreeMap;

/** The properties text format of the settings, feed and kit files. */
final class SettingsFiles {
    private SettingsFiles() {
    }

    /** Reads a property file; a malformed "u" escape fails with a message. */
    static Map<String, String> loadProperties(Path file) throws IOException {
        Properties properties = new Properties();
        try (InputStream in = Files.newInputStream(file)) {
            properties.load(in);
        } catch (IllegalArgumentException e) {
            throw new IOException("The settings file " + file
                    + " holds a malformed \\u escape.", e);
        }
        Map<String, String> result = new TreeMap<>();
        for (String key : properties.stringPropertyNames()) {
            result.put(key, properties.getProperty(key));
        }
        return result;
    }

    /** The file text of a property set: the date line, then the entries sorted by key. */
    static byte[] propertyBytes(Map<String, String> values) {
        Properties properties = new SortedProperties();
        properties.putAll(values);
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try {
            properties.store(bytes, null);
        } catch (IOException e) {
            throw new IllegalStateException("Writing to memory cannot fail.", e);
        }
        return bytes.toByteArray();
    }

    static void saveProperties(Path file, Map<String, String> values) throws IOException {
        SafeFiles.atomicWrite(file, propertyBytes(values));
    }

    /** A Java 17 runtime stores entries in hash order; this store sorts them by key. */
    private static final class SortedProperties extends Properties {
        private static final long serialVersionUID = 1L;

        @Override
        public Set<Map.Entry<Object, Object>> entrySet() {
            TreeMap<Object, Object> sorted = new TreeMap<>();
            for (Map.Entry<Object, Object> entry : super.entrySet()) {
                sorted.put(entry.getKey(), entry.getValue());
            }
            return Collections.unmodifiableSet(sorted.entrySet());
        }

        @Override
        public synchronized boolean equals(Object other) {
            return super.equals(other);
        }

        @Override
        public synchronized int hashCode() {
            return super.hashCode();
        }
    }

}
