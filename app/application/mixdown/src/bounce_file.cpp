/*
 * Claims a free WAV name in the "bounces" folder by creating an empty file there, and returns an
 * object that owns it. One stamp, suffixed on a clash, goes into the file name, the relative path
 * and the clip id. The destructor deletes the file unless `kept_` is set.
 */
#include "korvanel/mixdown/bounce_file.hpp"

#include "daw/core/system_error_text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace korvanel::mixdown {

namespace {

// Names tried for one stamp before giving up.
constexpr std::uint64_t kBounceNameAttempts = 1000;

// "bounce-{stamp}" or "bounce-{stamp}-{n}".
std::string bounce_name(std::uint64_t stamp_ms, std::uint64_t attempt) {
    // Stamp 1700 gives "1700" at attempt 0 and "1700-2" at attempt 2; `reserve` puts "bounce-" in
    // front.
    std::string name = std::to_string(stamp_ms);
    if (attempt > 0) name += "-" + std::to_string(attempt);
    return name;
}

} // namespace

BounceFile::BounceFile(std::filesystem::path path, std::string relative_path, std::string clip_id) noexcept
    : path_(std::move(path)), relative_path_(std::move(relative_path)), clip_id_(std::move(clip_id)) {}

// Marking the source as kept disarms its destructor; otherwise the temporary in `reserve`'s return
// statement would delete the file just created.
BounceFile::BounceFile(BounceFile&& other) noexcept
    : path_(std::move(other.path_)),
      relative_path_(std::move(other.relative_path_)),
      clip_id_(std::move(other.clip_id_)),
      kept_(std::exchange(other.kept_, true)) {}

BounceFile::~BounceFile() {
    if (!kept_) ::unlink(path_.c_str());
}

std::expected<BounceFile, std::string> BounceFile::reserve(const std::filesystem::path& app_audio_dir,
                                                           std::uint64_t stamp_ms) {
    const std::filesystem::path folder = app_audio_dir / "bounces";
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    if (created) {
        return std::unexpected("create export dir " + folder.string() + ": " +
                               daw::core::system_error_text(created.value()));
    }
    std::filesystem::path path;
    // EEXIST lets the loop start; any other error ends it at once, and running out of attempts
    // reports EEXIST.
    int error = EEXIST;
    for (std::uint64_t attempt = 0; attempt < kBounceNameAttempts && error == EEXIST; ++attempt) {
        const std::string name = bounce_name(stamp_ms, attempt);
        path = folder / ("bounce-" + name + ".wav");
        // O_EXCL makes check and creation one step, so two callers with the same stamp cannot
        // claim one name.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return BounceFile(path, "bounces/bounce-" + name + ".wav", "clip-bounce-" + name);
        }
        error = errno;
    }
    return std::unexpected("create wav " + path.string() + ": " + daw::core::system_error_text(error));
}

} // namespace korvanel::mixdown
