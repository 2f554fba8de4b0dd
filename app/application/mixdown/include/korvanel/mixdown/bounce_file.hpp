#pragma once
// The file of one clip bounce in the application audio folder,
// "bounces/bounce-{}.wav" with a stamp (milliseconds since 1970), or
// "bounces/bounce-{}-{n}.wav" with n from 1 while that name is taken, and the
// id of the clip that plays it, "clip-bounce-{}" with the same suffix.
// `reserve` creates the folder and then the file, empty and exclusively, so a
// bounce never replaces an earlier one that a clip still plays, however close
// in time or with the clock set back; the render then writes beside it and
// renames over it. A reservation that is not kept removes its file when it
// goes. One thread at a time. Failures: "create export dir {}: {}", "create
// wav {}: {}" (folder or file, then the system error).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvanel::mixdown {

class BounceFile {
public:
    [[nodiscard]] static std::expected<BounceFile, std::string> reserve(const std::filesystem::path& app_audio_dir,
                                                                      std::uint64_t stamp_ms);
    BounceFile(BounceFile&& other) noexcept;
    BounceFile& operator=(BounceFile&&) = delete;
    BounceFile(const BounceFile&) = delete;
    BounceFile& operator=(const BounceFile&) = delete;
    ~BounceFile();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // Relative to the application audio folder, as a clip's "app" file names it.
    [[nodiscard]] const std::string& relative_path() const noexcept { return relative_path_; }
    [[nodiscard]] const std::string& clip_id() const noexcept { return clip_id_; }

    // The bounce is complete: its file stays.
    void keep() noexcept { kept_ = true; }

private:
    BounceFile(std::filesystem::path path, std::string relative_path, std::string clip_id) noexcept;

    std::filesystem::path path_;
    std::string relative_path_;
    std::string clip_id_;
    bool kept_ = false;
};

} // namespace korvanel::mixdown
