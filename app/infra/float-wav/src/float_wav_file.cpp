/*
 * Writes interleaved float samples through libsndfile to a file that must not exist beforehand.
 * The descriptor is opened here and only lent to libsndfile, so it outlives `sf_close` and can be
 * synced after the last header write. The usual course is `create_exclusive`, then `append` as
 * often as needed, with `checkpoint` or `start_writeback` between, then `finish` or `discard`. The
 * destructor closes but doesn't remove the file; only `discard` does that.
 */
#include "korvanel/float_wav/float_wav_file.hpp"

#include <sndfile.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace korvanel::float_wav {

namespace {

SNDFILE* handle(void* sndfile) noexcept { return static_cast<SNDFILE*>(sndfile); }

// libsndfile's own text for what went wrong on `sndfile` (or on opening, for null).
WavFileError writer_error(SNDFILE* sndfile) { return WavFileError{0, sf_strerror(sndfile)}; }

int sndfile_format(FloatWavContainer container) noexcept {
    return (container == FloatWavContainer::Wav ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_FLOAT;
}

} // namespace

std::expected<FloatWavFile, WavFileError> FloatWavFile::create_exclusive(const std::filesystem::path& path,
                                                                         std::uint16_t channels,
                                                                         std::uint32_t sample_rate,
                                                                         FloatWavContainer container) {
    // `O_EXCL` tests and creates in one step. An existing name gives EEXIST, which
    // `StagedFloatWavFile::create` takes as a cue to try its next number.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(WavFileError::from_errno(errno));
    // Advisory, and held until the descriptor closes.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // `append` divides by the channel count, so it must not be zero.
    channels = channels == 0 ? std::uint16_t{1} : channels;
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = channels;
    info.format = sndfile_format(container);
    // `SF_FALSE` keeps the descriptor ours: `sf_close` leaves it open for `finish` to sync.
    SNDFILE* sndfile = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (sndfile == nullptr) {
        WavFileError error = writer_error(nullptr);
        ::close(fd);
        std::error_code ignored;
        // Removes only what this call created, since `O_EXCL` refused any earlier file.
        std::filesystem::remove(path, ignored);
        return std::unexpected(std::move(error));
    }
    if (container == FloatWavContainer::Rf64AutoDowngrade) {
        // Has to come before the first samples are written. A file that stays small enough then
        // becomes plain RIFF when closed.
        sf_command(sndfile, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    return FloatWavFile(path, sndfile, fd, channels);
}

FloatWavFile::FloatWavFile(std::filesystem::path path, void* sndfile, int fd, std::uint16_t channels) noexcept
    : path_(std::move(path)), sndfile_(sndfile), fd_(fd), channels_(channels) {}

// The source keeps a null handle and descriptor -1, so its destructor closes nothing.
FloatWavFile::FloatWavFile(FloatWavFile&& other) noexcept
    : path_(std::move(other.path_)),
      sndfile_(std::exchange(other.sndfile_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      channels_(other.channels_),
      frames_(other.frames_) {}

FloatWavFile& FloatWavFile::operator=(FloatWavFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        sndfile_ = std::exchange(other.sndfile_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
        channels_ = other.channels_;
        frames_ = other.frames_;
    }
    return *this;
}

FloatWavFile::~FloatWavFile() { close(); }

// The handle goes first because `sf_close` still writes the header through the descriptor. Both
// members are cleared, so a second call does nothing.
void FloatWavFile::close() noexcept {
    if (sndfile_ != nullptr) sf_close(handle(std::exchange(sndfile_, nullptr)));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, WavFileError> FloatWavFile::append(std::span<const float> samples) {
    // Whole frames only: 7 samples in two channels make 3 frames, and the seventh is not written.
    const auto frames = static_cast<sf_count_t>(samples.size() / channels_);
    if (frames == 0) return {};
    const sf_count_t written = sf_writef_float(handle(sndfile_), samples.data(), frames);
    // A short write still counts the frames that got through, then fails below.
    if (written > 0) frames_ += static_cast<std::uint64_t>(written);
    if (written != frames) return std::unexpected(writer_error(handle(sndfile_)));
    return {};
}

std::expected<void, WavFileError> FloatWavFile::checkpoint() {
    // Brings the header's sizes up to the samples written so far, then syncs both to disk.
    sf_command(handle(sndfile_), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_write_sync(handle(sndfile_));
    if (sf_error(handle(sndfile_)) != SF_ERR_NO_ERROR) return std::unexpected(writer_error(handle(sndfile_)));
    return {};
}

void FloatWavFile::start_writeback() noexcept {
    // Offset 0 with length 0 means the whole file. This starts writing dirty pages without
    // waiting, so it gives no durability; `finish` does.
    if (fd_ >= 0) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::expected<void, WavFileError> FloatWavFile::finish() {
    // Closing completes the header, so the sync has to follow it.
    const int closed = sf_close(handle(std::exchange(sndfile_, nullptr)));
    if (closed != 0) {
        close();
        return std::unexpected(WavFileError{0, sf_error_number(closed)});
    }
    if (::fsync(fd_) != 0) {
        // Saved first, as the closing calls may change errno.
        const int error = errno;
        close();
        return std::unexpected(WavFileError::from_errno(error));
    }
    // Linux releases the descriptor even if close reports an error, so it is forgotten before the
    // result is known.
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(WavFileError::from_errno(errno));
    return {};
}

// Also removes a file that `finish` has completed, which `commit` needs when its rename fails.
void FloatWavFile::discard() noexcept {
    close();
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

// Syncing a folder makes a rename inside it survive a crash; syncing the file alone does not cover
// its name.
std::expected<void, WavFileError> sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(WavFileError::from_errno(errno));
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) return std::unexpected(WavFileError::from_errno(error));
    return {};
}

} // namespace korvanel::float_wav
