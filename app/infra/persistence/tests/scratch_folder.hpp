/*
 * Gives each test its own directory by joining the process id with a counter, and ties the
 * directory's life to the object, so the object must outlive every use of its paths.
 */
#pragma once
// A fresh folder under the test temporary directory, removed with everything in
// it when the test ends.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace korvanel::persistence::testing {

class ScratchFolder {
public:
    ScratchFolder() {
        // Shared by all instances in the process, so two folders alive at once get different
        // names, such as endings 0 and 1.
        static std::atomic<int> sequence{0};
        std::string name = "korvanel-persistence-";
        name += std::to_string(::getpid());
        name += '-';
        name += std::to_string(sequence.fetch_add(1));
        path_ = std::filesystem::path(::testing::TempDir()) / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        // The error_code overload reports a failed removal without throwing, which in a destructor
        // would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace korvanel::persistence::testing
