#pragma once
// Test support for the plug-in catalogue: the built test bundles and private
// copies of them, temporary folders, environment variables set for one scope
// (children inherit them), small file helpers and probe settings that count
// the children started. One test thread.

#include "korvanel/plugin_catalog/probe_process.hpp"

#include "daw/testing/scoped_environment.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace korvanel::plugin_catalog::testing {

namespace fs = std::filesystem;

inline fs::path test_bundle(const std::string& name) {
    return fs::weakly_canonical(fs::path(DAW_VST3_TEST_BUNDLE_DIR) / (name + ".vst3"));
}

// The library inside a bundle folder that the loader opens.
inline fs::path bundle_library(const fs::path& bundle) {
    return bundle / "Contents" / "x86_64-linux" / (bundle.stem().string() + ".so");
}

class TempFolder {
public:
    TempFolder() {
        std::random_device seed;
        path_ = fs::temp_directory_path() / ("korvanel-catalog-test-" + std::to_string(seed()) + std::to_string(seed()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] fs::path operator/(const std::string& part) const { return path_ / part; }

private:
    fs::path path_;
};

// A private copy of a test bundle as `folder`/`as`.vst3 (the library keeps
// its name, so the copy loads as the original does).
inline fs::path copy_bundle(const std::string& name, const fs::path& folder, const std::string& as = {}) {
    const fs::path target = folder / ((as.empty() ? name : as) + ".vst3");
    fs::create_directories(folder);
    fs::copy(test_bundle(name), target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return target;
}

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Inode and modification time: equal when a file was not replaced or written.
inline std::pair<ino_t, std::int64_t> file_identity(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {0, -1};
    return {info.st_ino, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Sets variables for the life of the object and restores them afterwards.
using daw::testing::ScopedEnvironment;

// Probe settings whose children are counted; `executable` empty: the running one.
struct CountedProbes {
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
    ProbeSettings settings;

    explicit CountedProbes(fs::path executable = {}) {
        settings.executable = std::move(executable);
        settings.on_spawned = [started = started](pid_t) { started->fetch_add(1); };
    }
    [[nodiscard]] int count() const { return started->load(); }
};

} // namespace korvanel::plugin_catalog::testing
