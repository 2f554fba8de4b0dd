#pragma once
// A file-operation seam that makes the real calls but fails the n-th call of
// one kind with a chosen errno, counting every call. Test support; one
// thread at a time.

#include "korvanel/project_media/media_file_operations.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace korvanel::project_media::testing {

class FaultyFileOperations final : public MediaFileOperations {
public:
    enum class Call : std::size_t { make_folder, copy_file, sync, rename_no_replace };

    // Call number `nth` (from 1) of `call` answers `error` instead of running.
    void fail(Call call, std::size_t nth, int error) { fault_ = Fault{call, nth, error}; }
    [[nodiscard]] std::size_t calls(Call call) const { return counts_[static_cast<std::size_t>(call)]; }

    int make_folder(const std::filesystem::path& folder) override {
        if (const auto error = injected(Call::make_folder)) return *error;
        return MediaFileOperations::system().make_folder(folder);
    }
    int copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (const auto error = injected(Call::copy_file)) return *error;
        return MediaFileOperations::system().copy_file(from, to);
    }
    int sync(const std::filesystem::path& path) override {
        if (const auto error = injected(Call::sync)) return *error;
        return MediaFileOperations::system().sync(path);
    }
    int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (const auto error = injected(Call::rename_no_replace)) return *error;
        return MediaFileOperations::system().rename_no_replace(from, to);
    }

private:
    struct Fault {
        Call call;
        std::size_t nth;
        int error;
    };

    std::optional<int> injected(Call call) {
        const std::size_t count = ++counts_[static_cast<std::size_t>(call)];
        if (fault_ && fault_->call == call && fault_->nth == count) return fault_->error;
        return std::nullopt;
    }

    std::array<std::size_t, 4> counts_{};
    std::optional<Fault> fault_{};
};

} // namespace korvanel::project_media::testing
