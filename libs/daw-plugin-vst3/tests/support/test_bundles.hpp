#pragma once
// Test support: where the built test bundles lie, temporary folders, private
// copies of a bundle (a copy is a new library to the loader, so its entry
// function runs again), and the call log the test bundles write.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace daw::plugin_vst3::testing {

namespace fs = std::filesystem;

inline fs::path test_bundle(std::string_view name) {
    return fs::path(DAW_VST3_TEST_BUNDLE_DIR) / (std::string(name) + ".vst3");
}

class TempDir {
public:
    TempDir() {
        std::random_device seed;
        path_ = fs::temp_directory_path() / ("daw-vst3-test-" + std::to_string(seed()) + std::to_string(seed()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] fs::path operator/(std::string_view part) const { return path_ / part; }

private:
    fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Copies the library of built bundle `name` into `<folder>/<copy_name>.vst3`,
// with its moduleinfo.json when it has one.
inline fs::path copy_bundle(std::string_view name, const fs::path& folder, std::string_view copy_name) {
    const fs::path source = test_bundle(name);
    const fs::path target = folder / (std::string(copy_name) + ".vst3");
    const fs::path library_dir = target / "Contents" / "x86_64-linux";
    fs::create_directories(library_dir);
    for (const auto& entry : fs::directory_iterator(source / "Contents" / "x86_64-linux")) {
        fs::copy_file(entry.path(), library_dir / (std::string(copy_name) + ".so"));
    }
    if (fs::exists(source / "Contents" / "Resources")) {
        fs::copy(source / "Contents" / "Resources", target / "Contents" / "Resources", fs::copy_options::recursive);
    }
    return target;
}

// Points the test bundles' call log at a fresh file for the fixture's life.
class PluginLog {
public:
    PluginLog() : file_(dir_ / "calls.log") { ::setenv("DAW_VST3_TEST_LOG", file_.c_str(), 1); }
    ~PluginLog() { ::unsetenv("DAW_VST3_TEST_LOG"); }
    PluginLog(const PluginLog&) = delete;
    PluginLog& operator=(const PluginLog&) = delete;

    // The logged calls in order, without the "<bundle>: " prefix.
    [[nodiscard]] std::vector<std::string> calls() const {
        std::vector<std::string> result;
        std::ifstream in(file_);
        for (std::string line; std::getline(in, line);) {
            const auto colon = line.find(": ");
            result.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        }
        return result;
    }

    // Forgets the calls logged so far.
    void clear() const { std::ofstream(file_, std::ios::trunc); }

    [[nodiscard]] std::size_t count(std::string_view call) const {
        std::size_t n = 0;
        for (const auto& line : calls()) n += line == call ? 1 : 0;
        return n;
    }

private:
    TempDir dir_;
    fs::path file_;
};

} // namespace daw::plugin_vst3::testing
