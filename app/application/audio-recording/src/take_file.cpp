/*
 * Gives one take its WAV file, from a free name in the recordings folder to the record that a clip
 * is built from. Samples are appended and checkpointed while the take runs; one of the two
 * finalize calls then ends it, or discard() drops it. The normal finalize trusts the file's own
 * frame count, while the one for a failed write measures what is on disk. File errors come back
 * with the step and the path in their text.
 */
#include "korvanel/audio_recording/take_file.hpp"

#include "korvanel/audio_recording/take_file_repair.hpp"

#include "daw/core/system_error_text.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

namespace korvanel::audio_recording {

namespace {

using daw::audio_api::AudioError;

// Names tried after the first one is taken, before giving up.
constexpr int kNameAttempts = 1000;

std::unexpected<AudioError> failure(std::string_view what, const std::filesystem::path& path, std::string_view why) {
    return std::unexpected(AudioError::io_error(std::string(what) + " " + path.string() + ": " + std::string(why)));
}

bool is_plain(char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

// Number 7 and track "a é1" give "rec-7-a__1": the space and the é each become one "_".
std::string take_file_stem(std::string_view track_id, std::uint64_t number) {
    std::string stem = "rec-" + std::to_string(number) + "-";
    // A UTF-8 character other than ASCII is one character: its continuation
    // bytes add no further "_".
    for (const char c : track_id) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx continue a character; its lead byte has already added the
        // "_".
        if ((byte & 0xC0U) == 0x80U) continue;
        // Different track ids can end in the same stem, such as "a b" and "a_b"; create() then
        // moves on to another number.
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
    // Each taken name raises the number by one: with number 5 and that file already there, the
    // take gets 6. The exclusive create both tests and claims the name, so two writers can't end
    // up with the same file.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string file_name = take_file_stem(track_id, number + static_cast<std::uint64_t>(attempt)) + ".wav";
        std::filesystem::path path = folder / file_name;
        auto file = float_wav::FloatWavFile::create_exclusive(path, channels, sample_rate, float_wav::FloatWavContainer::Wav);
        if (!file) {
            // Only a name already in use is worth another try; other errors end the search at
            // once.
            if (file.error().system_error == EEXIST) continue;
            return failure("create wav", path, file.error().text);
        }
        return TakeWavFile(std::move(path), std::move(file_name), std::move(*file));
    }
    // Reports the first name tried, not the last.
    return failure("create wav", folder / (take_file_stem(track_id, number) + ".wav"), daw::core::system_error_text(EEXIST));
}

TakeWavFile::TakeWavFile(std::filesystem::path path, std::string file_name, float_wav::FloatWavFile file)
    : path_(std::move(path)), file_name_(std::move(file_name)), file_(std::move(file)) {}

TakeWavFile::TakeWavFile(TakeWavFile&& other) noexcept = default;
TakeWavFile& TakeWavFile::operator=(TakeWavFile&& other) noexcept = default;
TakeWavFile::~TakeWavFile() = default;

std::expected<void, AudioError> TakeWavFile::append(std::span<const float> samples) {
    if (auto written = file_.append(samples); !written) return failure("write wav", path_, written.error().text);
    return {};
}

std::expected<void, AudioError> TakeWavFile::checkpoint() {
    if (auto synced = file_.checkpoint(); !synced) return failure("finalize wav", path_, synced.error().text);
    return {};
}

void TakeWavFile::start_writeback() noexcept { file_.start_writeback(); }

// Closes a take whose writes all succeeded. An empty one is discarded and returned as an error, so
// no clip can come from it.
std::expected<RecordedTakeFile, AudioError> TakeWavFile::finalize(const CapturedTake& take) {
    if (file_.frames_written() == 0) {
        discard();
        return std::unexpected(AudioError::io_error("empty take for track " + take.track_id));
    }
    if (auto finished = file_.finish(); !finished) return failure("finalize wav", path_, finished.error().text);
    // The folder is synced too, since a new file's directory entry is not made durable by syncing
    // its data alone.
    if (auto synced = float_wav::sync_folder(path_.parent_path()); !synced) {
        return failure("finalize wav", path_.parent_path(), synced.error().text);
    }
    // Frames and channels come from the file, not from the capture, so the record matches what was
    // written.
    return RecordedTakeFile{take.track_id,
                            path_,
                            std::string(kRecordingsFolder) + "/" + file_name_,
                            file_.frames_written(),
                            take.start_beats,
                            take.start_sample,
                            take.sample_rate,
                            file_.channels(),
                            take.truncated};
}

// Ends a take after a failed write, keeping the whole frames that reached the file. The record is
// marked truncated whatever the capture says.
std::expected<RecordedTakeFile, AudioError> TakeWavFile::finalize_cut_short(const CapturedTake& take) {
    // The write already failed: what reached the disk is what the header will give.
    (void)file_.finish();
    // Counts frames by file size, because a failed append may have left part of a frame. In
    // stereo, 1003 bytes of samples at 8 bytes a frame give 125 frames, and the last 3 bytes are
    // cut off.
    auto frames = fit_take_header(path_);
    if (!frames) return failure("finalize wav", path_, frames.error());
    if (*frames == 0) {
        discard();
        return std::unexpected(AudioError::io_error("empty take for track " + take.track_id));
    }
    if (auto synced = float_wav::sync_folder(path_.parent_path()); !synced) {
        return failure("finalize wav", path_.parent_path(), synced.error().text);
    }
    return RecordedTakeFile{take.track_id,
                            path_,
                            std::string(kRecordingsFolder) + "/" + file_name_,
                            *frames,
                            take.start_beats,
                            take.start_sample,
                            take.sample_rate,
                            file_.channels(),
                            true};
}

void TakeWavFile::discard() { file_.discard(); }

} // namespace korvanel::audio_recording
