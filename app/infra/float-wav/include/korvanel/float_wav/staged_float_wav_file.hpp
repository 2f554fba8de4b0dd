#pragma once
// A float WAV file written under a temporary name beside its target,
// ".{file name}.tmp-{pid}-{n}", and renamed over the target only once it is
// complete and synced, so that a failed or abandoned write leaves whatever
// was at the target as it was. Dropping an uncommitted file removes only the
// temporary file; creating one removes the temporaries that processes no
// longer alive left for the same target. A target that is a symbolic link to
// a regular file is written through (the file it leads to is replaced, the
// link kept). One thread at a time; failures are `WavFileError` values.

#include "korvanel/float_wav/float_wav_file.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>

namespace korvanel::float_wav {

class StagedFloatWavFile {
public:
    // Fails before anything is written when `target` is neither a regular
    // file nor a link to one: EISDIR for a folder, else {0, "not a regular file"}.
    [[nodiscard]] static std::expected<StagedFloatWavFile, WavFileError> create(const std::filesystem::path& target,
                                                                                std::uint16_t channels,
                                                                                std::uint32_t sample_rate,
                                                                                FloatWavContainer container);
    StagedFloatWavFile(StagedFloatWavFile&& other) noexcept;
    StagedFloatWavFile& operator=(StagedFloatWavFile&& other) noexcept;
    StagedFloatWavFile(const StagedFloatWavFile&) = delete;
    StagedFloatWavFile& operator=(const StagedFloatWavFile&) = delete;
    // Removes the temporary file unless committed.
    ~StagedFloatWavFile();

    std::expected<void, WavFileError> append(std::span<const float> samples) { return file_->append(samples); }
    // Starts writing what was appended so far to the disk, without waiting.
    void start_writeback() noexcept { file_->start_writeback(); }
    // Finishes the file, renames it over the target and syncs the folder; on
    // failure the temporary file is removed and the target is untouched.
    std::expected<void, WavFileError> commit();
    // Removes the temporary file now.
    void discard() noexcept;

    // The file replaced at commit: a link's regular file, else the path given.
    [[nodiscard]] const std::filesystem::path& target() const noexcept { return target_; }
    // The file being written, until it is committed or discarded.
    [[nodiscard]] const std::filesystem::path& temporary_path() const noexcept { return file_->path(); }

private:
    StagedFloatWavFile(std::filesystem::path target, FloatWavFile file);

    std::filesystem::path target_;
    std::optional<FloatWavFile> file_; // none once committed or discarded
};

// ".{file name}.tmp-{pid}-{n}", the temporary name of `target`'s n-th attempt.
[[nodiscard]] std::filesystem::path staged_wav_path(const std::filesystem::path& target, std::uint64_t n);

} // namespace korvanel::float_wav
