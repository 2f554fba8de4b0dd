#include "korvanel/audio_recording/take_file.hpp"

#include "daw/core/system_error_text.hpp"

#include <sndfile.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace korvanel::audio_recording {

namespace {

using daw::audio_api::AudioError;

// Names tried after the first one is taken, before giving up.
constexpr int kNameAttempts = 1000;

SNDFILE* handle(void* sndfile) noexcept { return static_cast<SNDFILE*>(sndfile); }

std::unexpected<AudioError> failure(std::string_view what, const std::filesystem::path& path, std::string_view why) {
    return std::unexpected(AudioError::io_error(std::string(what) + " " + path.string() + ": " + std::string(why)));
}

bool is_plain(char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

std::string take_file_stem(std::string_view track_id, std::uint64_t number) {
    std::string stem = "rec-" + std::to_string(number) + "-";
    // A UTF-8 character other than ASCII is one character: its continuation
    // bytes add no further "_".
    for (const char c : track_id) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0U) == 0x80U) continue;
        stem.push_back(is_plain(c) ? c : '_');
    }
    return stem;
}

std::expected<TakeWavFile, AudioError> TakeWavFile::create(const std::filesystem::path& audio_folder,
                                                           std::string_view track_id, std::uint64_t number,
                                                           std::uint16_t channels, std::uint32_t sample_rate) {
    const std::filesystem::path folder = audio_folder / kRecordingsFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return failure("create", folder, ec.message());

    channels = channels == 0 ? std::uint16_t{1} : channels;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string file_name = take_file_stem(track_id, number + static_cast<std::uint64_t>(attempt)) + ".wav";
        std::filesystem::path path = folder / file_name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return failure("create wav", path, daw::core::system_error_text(errno));
        }
        // Held while the take is written, so that the repair of takes cut by a
        // crash (another instance starting) leaves this one alone.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        SF_INFO info{};
        info.samplerate = static_cast<int>(sample_rate);
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* sndfile = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (sndfile == nullptr) {
            const std::string why = sf_strerror(nullptr);
            ::close(fd);
            std::filesystem::remove(path, ec);
            return failure("create wav", path, why);
        }
        return TakeWavFile(std::move(path), std::move(file_name), sndfile, fd, channels);
    }
    return failure("create wav", folder / (take_file_stem(track_id, number) + ".wav"), daw::core::system_error_text(EEXIST));
}

TakeWavFile::TakeWavFile(std::filesystem::path path, std::string file_name, void* sndfile, int fd,
                         std::uint16_t channels)
    : path_(std::move(path)), file_name_(std::move(file_name)), sndfile_(sndfile), fd_(fd), channels_(channels) {}

TakeWavFile::TakeWavFile(TakeWavFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_name_(std::move(other.file_name_)),
      sndfile_(std::exchange(other.sndfile_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      channels_(other.channels_),
      frames_(other.frames_) {}

TakeWavFile& TakeWavFile::operator=(TakeWavFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        file_name_ = std::move(other.file_name_);
        sndfile_ = std::exchange(other.sndfile_, nullptr);
        fd_ = std::exchange(other.fd_, -1);
        channels_ = other.channels_;
        frames_ = other.frames_;
    }
    return *this;
}

TakeWavFile::~TakeWavFile() { close(); }

void TakeWavFile::close() noexcept {
    if (sndfile_ != nullptr) sf_close(handle(std::exchange(sndfile_, nullptr)));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<void, AudioError> TakeWavFile::append(std::span<const float> samples) {
    const auto frames = static_cast<sf_count_t>(samples.size() / channels_);
    if (frames == 0) return {};
    if (sf_writef_float(handle(sndfile_), samples.data(), frames) != frames) {
        return failure("write wav", path_, sf_strerror(handle(sndfile_)));
    }
    frames_ += static_cast<std::uint64_t>(frames);
    return {};
}

std::expected<void, AudioError> TakeWavFile::checkpoint() {
    sf_command(handle(sndfile_), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    sf_write_sync(handle(sndfile_));
    if (sf_error(handle(sndfile_)) != SF_ERR_NO_ERROR) return failure("finalize wav", path_, sf_strerror(handle(sndfile_)));
    return {};
}

void TakeWavFile::start_writeback() noexcept {
    // Advisory: finalize's fsync still makes the file durable.
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::expected<RecordedTakeFile, AudioError> TakeWavFile::finalize(const CapturedTake& take) {
    if (frames_ == 0) {
        discard();
        return std::unexpected(AudioError::io_error("empty take for track " + take.track_id));
    }
    sf_command(handle(sndfile_), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    const int closed = sf_close(handle(std::exchange(sndfile_, nullptr)));
    if (closed != 0) return failure("finalize wav", path_, sf_error_number(closed));
    const bool synced = ::fsync(fd_) == 0;
    const int sync_errno = errno;
    ::close(std::exchange(fd_, -1));
    if (!synced) return failure("finalize wav", path_, daw::core::system_error_text(sync_errno));
    if (!sync_folder(path_.parent_path())) return failure("finalize wav", path_.parent_path(), daw::core::system_error_text(errno));
    return RecordedTakeFile{take.track_id,
                            path_,
                            std::string(kRecordingsFolder) + "/" + file_name_,
                            frames_,
                            take.start_beats,
                            take.start_sample,
                            take.sample_rate,
                            channels_,
                            take.truncated};
}

void TakeWavFile::discard() {
    close();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

} // namespace korvanel::audio_recording
