#pragma once
// The audio file of an ARA bridge's clip: one second of stereo silence as a
// 32-bit float WAV file (44-byte header, then zeros) at a path relative to the
// project's "audio" folder. The folders on the way are created as real
// directories; a symbolic link or another kind of entry on the way or at the
// destination is refused. The file is written to a temporary file beside the
// destination and renamed over it, all through directory descriptors opened
// without following links, so a folder swapped for a link after the checks
// cannot lead the write outside the project. An identical file already in
// place is reused and nothing is written. Failures are values; nothing is
// half-written. Any thread; concurrent calls use distinct temporary names.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace korvanel::filesystem {

namespace fs = std::filesystem;

struct PrepareSilentWavError {
    enum class Kind : std::uint8_t {
        InvalidProjectPath, // `text`: the reason
        UnsafeRelativePath, // `path`: the relative path
        UnsafeDestination,  // `path`
        InvalidSampleRate,  // `sample_rate`
        Io,                 // `operation`, `path`, `text`: the system's error
    };
    Kind kind = Kind::Io;
    fs::path path{};
    std::string operation{};
    std::string text{};
    std::uint32_t sample_rate = 0;

    [[nodiscard]] static PrepareSilentWavError io(fs::path path, int error,
                                                  std::string operation = "read existing bridge media");

    // "invalid project path: {}", "unsafe project media relative path: {}",
    // "unsafe project media destination path: {}", "invalid bridge media
    // sample rate: {}", "{operation} {path}: {system error}".
    [[nodiscard]] std::string display() const;

    bool operator==(const PrepareSilentWavError&) const = default;
};

struct SilentBridgeWav {
    fs::path path{}; // the destination
    bool reused = false;

    bool operator==(const SilentBridgeWav&) const = default;
};

// Runs between the checks and the write, for tests that change the folder then.
using BeforeBridgeMediaWrite = std::function<void()>;

// `project_file` must be absolute and normalised; `relative` names the file
// inside the project folder's "audio" folder.
[[nodiscard]] std::expected<SilentBridgeWav, PrepareSilentWavError> prepare_silent_bridge_wav(
    const fs::path& project_file, const fs::path& relative, std::uint32_t sample_rate,
    const BeforeBridgeMediaWrite& before_write = {});

// The bytes of one second of stereo float silence at `sample_rate`; the rate
// must leave the file size within 32 bits.
[[nodiscard]] std::string silent_bridge_wav_bytes(std::uint32_t sample_rate);

// A directory at `path`, created (one level) when nothing is there.
[[nodiscard]] std::expected<void, PrepareSilentWavError> ensure_real_directory(const fs::path& path);
// Real directories for "audio" and every folder of `relative`'s parent.
[[nodiscard]] std::expected<void, PrepareSilentWavError> ensure_destination_parent(const fs::path& project_folder,
                                                                                   const fs::path& relative);
// Nothing, or a regular file, at `destination`.
[[nodiscard]] std::expected<void, PrepareSilentWavError> ensure_safe_existing_destination(const fs::path& destination);
// Replaces project folder / `inside` with `bytes`, walking to its folder
// through descriptors that follow no link, via ".{name}.tmp-{pid}-{n}".
[[nodiscard]] std::expected<void, PrepareSilentWavError> write_atomic(const fs::path& project_folder,
                                                                      const fs::path& inside, std::string_view bytes);

} // namespace korvanel::filesystem
