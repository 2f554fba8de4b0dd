#pragma once
// Test support: temporary home, data, cache, runtime and resource folders for
// one start of the real executable (the data, cache and runtime folders do not
// exist beforehand, so anything created shows), and the environment that
// points there. The JACK test server's variables pass through when set. And a
// file's whole text.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <stdlib.h>

namespace korvanel::bootstrap::testing {

// What the executable prints on standard output once it takes calls.
inline constexpr std::string_view kReady = "korvanel: ready\n";

struct Sandbox {
    std::filesystem::path root;
    bool with_runtime_dir = false;

    explicit Sandbox(bool runtime_dir = false) : with_runtime_dir(runtime_dir) {
        char pattern[] = "/tmp/korvanel-exe-XXXXXX";
        root = ::mkdtemp(pattern);
        std::filesystem::create_directories(root / "resources");
        if (runtime_dir) std::filesystem::create_directories(root / "runtime");
    }
    ~Sandbox() { std::filesystem::remove_all(root); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    [[nodiscard]] std::filesystem::path data_dir() const { return root / "data" / "korvanel"; }
    [[nodiscard]] std::filesystem::path socket_path() const {
        return with_runtime_dir ? root / "runtime" / "korvanel" / "control.sock" : data_dir() / "control.sock";
    }

    [[nodiscard]] std::vector<std::string> environment() const {
        std::vector<std::string> env = {
            "HOME=" + (root / "home").string(),
            "XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_CACHE_HOME=" + (root / "cache").string(),
            "KORVANEL_RESOURCE_DIR=" + (root / "resources").string(),
        };
        if (with_runtime_dir) env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
        for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS",
                                 "KORVANEL_TEST_JACK_SERVER", "JACK_DEFAULT_SERVER", "JACK_NO_AUDIO_RESERVATION"}) {
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }
    [[nodiscard]] std::vector<std::string> created() const {
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.path() != root / "resources") entries.push_back(entry.path().lexically_relative(root).string());
        }
        return entries;
    }
};

// Standard error without what the audio and MIDI layers report while they
// come up, which depends on the machine's devices and servers (the stream
// opened, a device or server that is missing, the MIDI layer that cannot
// start), so a test sees only the lines of the rest of the application.
inline std::string without_device_lines(const std::string& err) {
    static constexpr std::string_view kDeviceLinePrefixes[] = {
        "[audio] ", "[meter] attach bus meters failed: ", "[device_event_subscriber] ", "[midi] ", "ALSA lib ",
        "Cannot connect to server", "jack server is not running", "JackShmReadWritePtr", "MidiOutAlsa::",
        "MidiInAlsa::", "MidiOutJack::", "MidiInJack::"};
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string_view line(err.data() + start, end - start);
        bool device_line = line == "\n";
        for (std::string_view prefix : kDeviceLinePrefixes) device_line = device_line || line.starts_with(prefix);
        if (!device_line) kept += line;
        start = end;
    }
    return kept;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> with_executable(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), KORVANEL_EXECUTABLE);
    return arguments;
}

} // namespace korvanel::bootstrap::testing
